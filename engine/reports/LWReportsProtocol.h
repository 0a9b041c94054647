#pragma once

// LWReportsProtocol: one kind of report kept by the report store
// (LWAppReports). The store serializes each kind by its type id (the field
// number of the report's extension) and hands the bytes to the client app
// at each check-in. Plain C++: only the store reaches them.

#include <cstdint>

#include "base/LWExport.h"
#include "policy/PBLWSchema.h"

class LW_EXPORT LWReportsProtocol {
 public:
  virtual ~LWReportsProtocol() = default;
  virtual std::int32_t typeID() const = 0;
  virtual const PBLWReport& reportPB() const = 0;
  // Keeps REPORT only when it carries this kind's extension; answers whether it did.
  virtual bool setReportPB(const PBLWReport& report) = 0;
  // Empties the report once it was handed over. Kinds without this keep theirs.
  virtual bool supportsReset() const { return false; }
  virtual void resetReport() {}
  // Adds what RECORDED (a report of the same kind kept only in memory) holds
  // and this one lacks.
  virtual void mergeRecorded(const LWReportsProtocol& recorded) { (void)recorded; }
};
