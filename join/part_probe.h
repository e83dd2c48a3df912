// part_probe.h - one part read on the join's chunked reader and put through
// every check of a part, without ever holding the part in memory: what
// `vadelmik test` reports per part, how stand-ins for missing parts are
// recognised, and what the JSON report shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/part_format.h"
#include "platform/platform.h"

struct PartProbe {
  int32_t read_result = 0;  // 0, or a reader code (READ_CANNOT_OPEN ...)
  PlatformFailure failure{};  // with read_result: the system's reason as the seam recorded it
  uint64_t file_size = 0;
  bool signature_found = false;
  uint32_t header_offset = 0;  // from the start of the file
  bool size_ok = false;        // the size check passed; header is then filled
  PartHeader header{};
  bool header_crc_ok = false;
  bool version_ok = false;
  int records_result = RECORDS_MALFORMED;  // RECORDS_END when well formed
  bool data_checked = false;               // the data area was read
  bool data_crc_ok = false;
  uint16_t data_crc = 0;  // as computed, when data_checked
  // What the records say, as far as the walk got.
  bool has_name = false;
  std::string name;  // code page 932, as stored
  bool has_file_info = false;
  FileInfo file_info{};
  bool has_comment = false;
  std::string comment;  // code page 932, as stored
  std::vector<uint8_t> unknown_types;
};

// Called with the bytes of the data area read so far.
typedef void (*ProbeProgress)(void* context, uint64_t bytes);

// Reads the part at path. with_data: also read the data area and take its
// CRC. signature_limit: only a signature that starts within this many
// bytes counts (0: anywhere in the file, as a join looks).
void ProbePart(const char* path, bool with_data, uint32_t signature_limit, PartProbe* probe,
               ProbeProgress progress = nullptr, void* context = nullptr);

// The header part of a probe over a header found by FindPartHeader: start
// is the header start, the buffer holds the header window from it (or the
// file to its end), available counts the bytes from it to the end of the
// file. Reads nothing past what the size check allows.
void ProbeHeaderWindow(const uint8_t* start, uint32_t available, PartProbe* probe);

// The header can be trusted: found, whole, its CRC right, version 0 and
// its records well formed.
bool ProbeHeaderSound(const PartProbe& probe);
// ProbeHeaderSound and the data CRC taken and right.
bool ProbeSound(const PartProbe& probe);
