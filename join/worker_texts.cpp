// worker_texts.cpp - the worker's texts and their filling-in. The table is
// arrays of characters, not pointers, so that it is read-only data with
// nothing to relocate.
#include "join/worker_texts.h"

#include <cstdio>
#include <cstring>

namespace {

// Bytes with the NUL; a longer one fails to compile. Room for the UTF-8 texts
// of a clang build too, where the longest is half as long again.
constexpr uint32_t LONGEST_TEXT = 256;

// In the order of WorkerTextId.
constexpr char TEXTS[WORKER_TEXT_COUNT][LONGEST_TEXT] = {
    "ファイル名が不正です。",
    "%sが見つかりません。\n",
    "メモリを確保できません。",
    "%s:ファイルリードエラー\n",
    "%s:ファイルサイズが大きすぎます。\n",
    "%sは分割されたファイルではありません。\n",
    "%s:ファイルサイズが不正です。\n",
    "%s:ヘッダのCRCエラーです。\n",
    "%s:vadelmikフォーマットのバージョンが違います。\n",
    "%sは%d番目のファイルではありません。",
    "%sに最初のファイルの印がありません。\n",
    "%sは%d番目のファイルですが、最初のファイルの印が付いています。\n",
    "%sは違う分割ファイルです。。\n",
    "%s:ヘッダのレコードが不正です。\n",
    "結合後のファイルのパスが長すぎます。",
    "%s:結合後のファイル名を変換できません。\n",
    "ディスクの空き容量が足りません。%uバイト以上必要です。",
    "%s:CRCエラーです。\n",
    "最初のファイルに結合後のファイル名の情報がありません。",
    "%sを作成できません。\n",
    "%s:ファイルライトエラー\n",
    "スレッドを作成できません。",
    "%sは通常のファイルではありません。\n",
    "%sの後に続くファイルの名前がありません。名前で数えられるより多くのファイルがあるか、最後のファイルに最後の印がありません。\n",
    "%s:結合後のファイル名に制御文字が含まれています。\n",
    "%s:結合後のファイル名はデバイスの名前です。\n",
    "%s:結合後のファイル名が長すぎます。\n",
    "%s:結合後のファイル名はWindowsのファイル名に使えません。\n",
    "%s:結合後のファイル名は結合中の一時ファイルの名前と同じ形です。\n",
    "%sの代わりになるファイルが複数あります。使うファイルをその名前に変えてください。\n",
    "ディスクの空き容量が足りません。%uバイト以上必要です。\n既存のファイルは新しいファイルが完成するまで残るので、両方が入る空き容量が必要です。",
    "%s:ファイルライトエラー\n既存のファイルは変更されていません。\n",
    "%s:ファイルライトエラー\nディスクがいっぱいです。\n",
    "%s:ファイルライトエラー\nディスクがいっぱいです。既存のファイルは変更されていません。\n",
    "結合後のファイル名が結合中に別のファイルに使われたため、何も置き換えずに、結合したファイルを%sとして残しました。\n",
    "%sを作成できません。\n~vdl0000.tmpから~vdl0999.tmpまでの一時ファイルの名前がすべて使われています。\n",
    "結合:%s",
    "処理中:%s",
    "修復中:%s",
    "%sを上書きしてよろしいですか？",
    // One literal: clang takes two adjacent ones in a table for a missing comma.
    "%s\n未知のヘッダIDを検出しました。このファイルはより高いバージョンのVadelmikで結合することが推奨されます。\n続行しますか？",
    "%sが見つかりません。\n%sにこのファイルの内容があります。このファイルを使いますか？",
    "%sが見つからないか壊れています。\n回復データで修復できます。修復しますか？",
};

// Appends bytes to out while room lasts; *at is the next byte to write.
void Append(char* out, uint32_t size, uint32_t* at, const char* bytes, size_t count) {
  for (size_t i = 0; i < count && *at + 1 < size; ++i) out[(*at)++] = bytes[i];
}

}  // namespace

const char* WorkerText(WorkerTextId id) {
  return id < WORKER_TEXT_COUNT ? TEXTS[id] : "";
}

// No byte of a code page 932 double-byte character is '%' (trail bytes
// start at 0x40), so the template can be scanned byte by byte.
void FormatWorkerText(char* out, uint32_t size, WorkerTextId id, const char* path, int64_t number,
                      TextSpan* path_span) {
  *path_span = TextSpan{0, 0};
  if (size == 0) return;
  uint32_t at = 0;
  for (const char* p = WorkerText(id); *p != 0; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      uint32_t start = at;
      const char* text = path != nullptr ? path : "";
      Append(out, size, &at, text, std::strlen(text));
      *path_span = TextSpan{start, at - start};
      ++p;
    } else if (p[0] == '%' && (p[1] == 'd' || p[1] == 'u')) {
      char digits[24];
      int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(number));
      Append(out, size, &at, digits, length > 0 ? static_cast<size_t>(length) : 0);
      ++p;
    } else {
      Append(out, size, &at, p, 1);
    }
  }
  out[at] = 0;
}

int FormatNativeWorkerText(char* out, uint32_t size, WorkerTextId id, const char* const* paths,
                           uint32_t count, TextSpan* span) {
  *span = TextSpan{0, 0};
  if (size == 0) return 0;
  out[0] = 0;
  uint32_t at = 0;
  uint32_t used = 0;  // paths placed so far
  const char* p = WorkerText(id);
  char literal[LONGEST_TEXT];
  char native[3 * LONGEST_TEXT];  // a code page 932 byte is at most three UTF-8 bytes
  while (*p != 0) {
    size_t run = 0;
    while (p[run] != 0 && !(p[run] == '%' && p[run + 1] == 's')) ++run;
    std::memcpy(literal, p, run);
    literal[run] = 0;
    if (run > 0 && !PlatformStoredNameToNative(literal, native, sizeof native)) return 0;
    if (run > 0) Append(out, size, &at, native, std::strlen(native));
    p += run;
    if (*p == 0) break;
    const char* path = used < count && paths[used] != nullptr ? paths[used] : "";
    if (std::strlen(path) + at + 1 <= size) Append(out, size, &at, path, std::strlen(path));
    ++used;
    p += 2;
  }
  for (; used < count; ++used) {
    const char* path = paths[used] != nullptr ? paths[used] : "";
    size_t length = std::strlen(path);
    if (at + 2 + length + 2 > size) break;  // the rest would be cut
    Append(out, size, &at, "  ", 2);
    Append(out, size, &at, path, length);
    Append(out, size, &at, "\n", 1);
  }
  out[at] = 0;
  *span = TextSpan{0, at};
  return 1;
}
