/* A small shared object standing in for the library a guarded call goes
 * into: its one function reads through the pointer it is given, so a test
 * chooses whether and where the library faults. */
int corvane_fault_fixture_read(const volatile int* pointer) { return *pointer; }
