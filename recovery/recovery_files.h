// recovery_files.h - what making and repairing share: paths, temporary
// files, the PAR2 constants of input slices and the failure records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "recovery/recovery.h"
#include "recovery/slice_coder.h"

// dir and name with a separator between them when one is needed.
std::string RecoveryPath(const std::string& dir, const std::string& name);

// The final component of a native path.
std::string RecoveryFinalComponent(const std::string& path);

// The directory part of a native path, without its last separator ("" for none).
std::string RecoveryDirectory(const std::string& path);

// Creates the first free ~vdlNNNN.tmp in dir; 0 with failure set.
int CreateTemporary(const std::string& dir, std::string* path, PlatformFile* file,
                    RecoveryFailure* failure);

// The PAR2 exponent of input slice i's constant (the constant is 2 to this
// power): the i-th number from 1 up that 3, 5, 17 and 257 do not divide.
std::vector<uint16_t> SliceExponents(uint32_t count);

// Sets failure to error about path, with the seam's last failure.
void Fail(RecoveryFailure* failure, RecoveryError error, const std::string& path);

// Maps a coder failure onto a recovery failure.
void FailFromCoder(const CoderResult& coder, const CoderJob& job, RecoveryFailure* failure);

bool RecoveryCancelled(const RecoveryProgress* progress);
