// split_recovery.cpp - the recovery data of a split: the engine's create
// over the parts just written (still in the page cache, so the second
// read costs little), named after the parts, with the split's rules for
// names that are taken.
#include "cli/split_recovery.h"

#include <cstring>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/recovery_front.h"
#include "cli/split_command.h"
#include "cli/text_convert.h"
#include "platform/platform.h"
#include "recovery/recovery.h"

namespace {

// An empty dir gives the bare name, relative to the current directory. A separator goes in only
// when dir lacks one, so "out" and "out/" both lead to "out/a.par2" on POSIX.
std::string InDir(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/' || last == PLATFORM_SEPARATOR) return dir + name;
  return dir + PLATFORM_SEPARATOR + name;
}

// Empty text is refused, so a volume name must have digits on both sides of its plus, and
// std::stoul in ParseRecoveryPercent never gets an empty string.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// NAME.volNN+MM.par2, as PAR2 tools name their volumes.
bool IsVolumeOf(const std::string& name, const std::string& base) {
  const std::string head = base + ".vol";
  const std::string tail = ".par2";
  // The length test comes first: it keeps head and tail from overlapping and the subtraction below
  // from wrapping. With base "a.bin", "a.bin.vol.par2" has 14 characters, exactly 9 + 5, and is
  // refused.
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  // For "a.bin.vol03+04.par2" this is "03+04", split at the first plus into "03" and "04". A
  // second plus would stay in the right half and fail AllDigits.
  std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
  size_t plus = middle.find('+');
  return plus != std::string::npos && AllDigits(middle.substr(0, plus)) &&
         AllDigits(middle.substr(plus + 1));
}

// base is borrowed from the caller of VolumesIn and must outlive the listing; names holds copies.
struct VolumeList {
  const std::string* base;
  std::vector<std::string> names;
};

int CollectVolume(void* context, const char* name) {
  VolumeList* list = static_cast<VolumeList*>(context);
  if (IsVolumeOf(name, *list->base)) list->names.emplace_back(name);
  return 1;
}

std::vector<std::string> VolumesIn(const std::string& dir, const std::string& base) {
  VolumeList list{&base, {}};
  PlatformListDirectory(dir.c_str(), CollectVolume, &list);
  return list.names;
}

// Uses the largest unit that divides the size exactly, so nothing is rounded: 1048576 is "1 MiB",
// 1572864 is "1536 KiB" and 1536 is "1536 bytes".
std::string SizeText(uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// An earlier set's volumes that this one did not write again would be
// read with it: PAR2 tools skip their packets, but a user sees one set.
void RemoveStaleVolumes(const SplitRecoveryRequest& request, const std::vector<std::string>& written) {
  for (const std::string& name : VolumesIn(request.output_dir, request.base_name)) {
    std::string path = InDir(request.output_dir, name);
    bool ours = false;
    // Compared as files, not as strings, since the same file may be spelled differently in the two
    // paths.
    for (const std::string& w : written) ours = ours || PlatformSameFile(w.c_str(), path.c_str());
    if (ours) continue;
    // A volume that cannot be removed is only reported; the new recovery data still counts as
    // made.
    if (!PlatformDeleteFile(path.c_str())) {
      ConsoleLine(request.console, "vadelmik: cannot remove the old volume " +
                                       NativeTextToUtf8(path) + FailureSuffix(PlatformLastFailure()));
    }
  }
}

}  // namespace

uint32_t ParseRecoveryPercent(const std::string& text) {
  // At most three digits reach std::stoul, so it can neither throw nor overflow. "007" gives 7,
  // while "101" and "0100" give 0.
  if (!AllDigits(text) || text.size() > 3) return 0;
  uint32_t value = static_cast<uint32_t>(std::stoul(text));
  return value >= 1 && value <= 100 ? value : 0;
}

uint64_t ParseBlockSize(const std::string& text) {
  // A G is always past the largest block, so it is refused with the rest.
  uint64_t value = ParseSize(text, SPLIT_LARGEST_BLOCK);
  // The 0 that ParseSize returns for bad text passes the remainder test and stays 0, so the caller
  // sees one value for every refusal.
  return value % RECOVERY_BLOCK_ALIGNMENT == 0 ? value : 0;
}

// RunSplit asks this before any part is written, and only without -y. Any volume of the base name
// counts, whatever its numbers.
std::string TakenRecoveryName(const SplitRecoveryRequest& request) {
  std::string index = InDir(request.output_dir, request.base_name + ".par2");
  if (PlatformOutputExists(index.c_str())) return index;
  std::vector<std::string> volumes = VolumesIn(request.output_dir, request.base_name);
  return volumes.empty() ? "" : InDir(request.output_dir, volumes.front());
}

void MakeSplitRecovery(const SplitRecoveryRequest& request, const std::vector<std::string>& files,
                       const std::vector<std::string>& names, SplitRecoveryResult* result) {
  *result = SplitRecoveryResult{EXIT_FAILED, {}, ""};
  RecoveryCreateRequest create;
  create.files = files;
  // Each name must stay at the index of its file, as the two lists are matched by position.
  for (const std::string& name : names) {
    create.names.emplace_back(NativeFinalComponent(name.c_str(), PLATFORM_SEPARATOR));
  }
  create.output_dir = request.output_dir;
  create.base_name = request.base_name;
  create.block_size = request.block_size;
  create.percent = request.percent;
  create.overwrite = request.overwrite;
  RecoveryProgress progress;
  RecoveryCreateResult made;
  RecoveryFailure failure;
  BeginRecoveryWork(request.console, !request.quiet, &progress);
  int ok = CreateRecovery(create, &progress, &made, &failure);
  EndRecoveryWork();
  if (!ok) {
    // A cancel prints nothing here, because RunSplit writes its own line for EXIT_NOT_JOINED.
    if (failure.error == RECOVERY_CANCELLED || RecoveryInterrupted()) {
      result->exit_code = EXIT_NOT_JOINED;
    } else {
      ConsoleLine(request.console, "vadelmik: " + RecoveryFailureText(failure));
    }
    return;
  }
  // Reached only after a successful create, so a failed or cancelled one removes no old volume
  // here.
  if (request.overwrite) RemoveStaleVolumes(request, made.written);
  result->exit_code = EXIT_OK;
  // RunSplit prints these names after the parts, or deletes the files if the parts could not take
  // their names.
  result->written = made.written;
  result->summary = "recovery: " + std::to_string(made.recovery_blocks) +
                    (made.recovery_blocks == 1 ? " block of " : " blocks of ") +
                    SizeText(made.block_size) + " for " + std::to_string(made.source_blocks) +
                    " (" + std::to_string(request.percent) + " %) in " +
                    std::to_string(made.written.size()) + " PAR2 files";
}
