#pragma once
// A pairing store in a plain file, for test programs only: the record holds
// the pairing key, and a shipped program keeps it in the keychain and
// nowhere else. Only test targets are compiled with this switch, and the
// source is part of no other target.
#ifndef CORVANE_TEST_ONLY_PAIRING_FILE_STORE
#error "the pairing file store exists in test builds only"
#endif
#include <filesystem>
#include <memory>

#include "companion_keys/pairing_store.h"

namespace corvane::companion_keys::testing {

// The record as one file (mode 0600), replaced whole on every save.
std::shared_ptr<PairingStore> file_pairing_store(std::filesystem::path file);

} // namespace corvane::companion_keys::testing
