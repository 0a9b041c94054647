#pragma once
// A folder without a row in the table.
