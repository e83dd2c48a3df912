// part_writer.cpp - laying out a part's fields, records and header.
#include "format/part_writer.h"

// Builds a part's header by appending bytes to a growing vector, so the order of the calls alone
// fixes each field's offset. The records are laid out first, in a vector of their own;
// PartHeaderBytes then joins fixed fields, records and terminator. SealPartHeader has to come
// last, since its CRC covers everything from offset 9 on and a later change there would break it.
void PutU16(PartBytes* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(PartBytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(PartBytes* out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v));
  PutU32(out, static_cast<uint32_t>(v >> 32));
}

void PutRecord(PartBytes* records, uint8_t type, const uint8_t* payload, uint32_t payload_length,
               uint16_t length) {
  PutU16(records, length);
  records->push_back(type);
  records->insert(records->end(), payload, payload + payload_length);
}

// payload_length may be at most 65532: with the 3 head bytes that gives 65535, the largest value
// the u16 length field holds.
void PutRecord(PartBytes* records, uint8_t type, const uint8_t* payload, uint32_t payload_length) {
  PutRecord(records, type, payload, payload_length,
            static_cast<uint16_t>(payload_length + RECORD_HEAD_SIZE));
}

PartBytes FileInfoPayload(const FileInfo& info) {
  PartBytes payload;
  PutU32(&payload, info.attributes);
  PutU64(&payload, info.creation_time);
  PutU64(&payload, info.last_access_time);
  PutU64(&payload, info.last_write_time);
  PutU32(&payload, info.size);
  return payload;
}

// records_length is written as header gives it, not taken from records.size(), so the caller keeps
// the two in step.
PartBytes PartHeaderBytes(const PartHeader& header, const PartBytes& records,
                          uint16_t terminator) {
  PartBytes h(PART_SIGNATURE, PART_SIGNATURE + PART_SIGNATURE_LENGTH);
  PutU16(&h, header.header_crc);
  h.push_back(header.format_version);
  PutU16(&h, header.set_id);
  PutU16(&h, header.part_number);
  h.push_back(header.flags);
  h.push_back(header.reserved);
  PutU32(&h, header.data_length);
  PutU16(&h, header.data_crc);
  PutU16(&h, header.records_length);
  h.insert(h.end(), records.begin(), records.end());
  PutU16(&h, terminator);
  return h;
}

void SealPartHeader(PartBytes* header) {
  // Without records the header is 26 bytes and the CRC covers 26 - 9 = 17.
  uint16_t crc = Crc16(header->data() + HEADER_CRC_START,
                       static_cast<uint32_t>(header->size() - HEADER_CRC_START));
  (*header)[OFFSET_HEADER_CRC] = static_cast<uint8_t>(crc);
  (*header)[OFFSET_HEADER_CRC + 1] = static_cast<uint8_t>(crc >> 8);
}
