#pragma once
// The stand-in library of the fault guard's tests (fault_fixture.c).
extern "C" int corvane_fault_fixture_read(const volatile int* pointer);
