// part_writer.h - the bytes of a part as a writer lays them out: the
// little-endian fields, the records, the fixed header and the header CRC.
// split writes its sets with it, and the part builder of the tests its
// valid and broken parts, so that both lay out a header the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "format/part_format.h"

using PartBytes = std::vector<uint8_t>;

// Little-endian appends.
void PutU16(PartBytes* out, uint16_t v);
void PutU32(PartBytes* out, uint32_t v);
void PutU64(PartBytes* out, uint64_t v);

// Appends a record of type with payload; its length field says length
// (a writer of broken parts may make it lie), else payload_length + 3.
void PutRecord(PartBytes* records, uint8_t type, const uint8_t* payload, uint32_t payload_length);
void PutRecord(PartBytes* records, uint8_t type, const uint8_t* payload, uint32_t payload_length,
               uint16_t length);

// The 32 bytes of a RECORD_FILE_INFO payload.
PartBytes FileInfoPayload(const FileInfo& info);

// The fixed header with the fields of header as they are (header_crc
// included), then records and the terminator. The signature is
// PART_SIGNATURE whatever header holds.
PartBytes PartHeaderBytes(const PartHeader& header, const PartBytes& records,
                          uint16_t terminator = 0);

// Sets the header CRC of a header laid out by PartHeaderBytes to the CRC
// of the bytes that follow it: format_version through the terminator.
void SealPartHeader(PartBytes* header);
