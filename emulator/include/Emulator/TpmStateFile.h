// The file that carries an emulated machine's persistent state from one
// emulated boot to the next: the TPM's NV image, the machine's CMOS bytes,
// and, while the machine is left running after a boot, the running TPM
// (its volatile state: PCRs, hierarchy authorizations), so that a host tool
// finds the TPM as an operating system on the server would.
//
// Version 1: 8-byte magic "CVTPMNV1", u32 little-endian image length, the image.
// Version 2: 8-byte magic "CVTPMNV2", then sections, each a 4-character tag,
//            a u32 little-endian length and the bytes: "NVIM" (the NV image,
//            required), "CMOS" (the upper CMOS bank, ports 0x72/0x73),
//            "VOLA" (the running TPM). Unknown tags are refused.
// A state with NV alone is written as version 1, so older readers keep
// reading the files they could read before; both versions are read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace emu::tpm {

struct MachineState {
  std::vector<uint8_t> NvImage;
  std::vector<uint8_t> Cmos;          // empty: nothing kept yet
  std::vector<uint8_t> VolatileState; // empty: the machine is off
};

// Reads Path into *State. Returns false when the file does not exist; throws
// std::runtime_error naming the file when it exists but is not a whole state file.
bool LoadMachineState(const std::string &Path, MachineState *State);

// Writes State to Path atomically (a temporary file in the same directory,
// flushed, then renamed over Path), so a reader never sees half a file.
// Throws std::runtime_error on failure.
void StoreMachineState(const std::string &Path, const MachineState &State);

// The NV image alone (the other sections are neither read nor kept).
bool LoadStateFile(const std::string &Path, std::vector<uint8_t> *Image);
void StoreStateFile(const std::string &Path, const std::vector<uint8_t> &Image);

}  // namespace emu::tpm
