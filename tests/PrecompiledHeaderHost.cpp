// The target that makes the test programs' precompiled header: compiled as
// they are compiled, linked but never run.
int main() { return 0; }
