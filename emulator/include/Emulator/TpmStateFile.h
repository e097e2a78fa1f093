// The file that carries a TPM's NV image from one emulated boot to the next.
// Layout: 8-byte magic "CVTPMNV1", u32 little-endian image length, the image.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace emu::tpm {

// Reads Path into *Image. Returns false when the file does not exist; throws
// std::runtime_error when it exists but is not a whole state file.
bool LoadStateFile(const std::string &Path, std::vector<uint8_t> *Image);

// Writes Image to Path atomically (a temporary file in the same directory,
// flushed, then renamed over Path), so a reader never sees half a file.
// Throws std::runtime_error on failure.
void StoreStateFile(const std::string &Path, const std::vector<uint8_t> &Image);

}  // namespace emu::tpm
