// The module's bitmaps and version block, read through the Windows resource
// and version APIs.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "panel_host.h"
#include "resources/resource_ids.h"

namespace {

// Every lookup asks for this language exactly, so a resource stored only under another language
// reports as not found.
constexpr WORD english_us = 0x0409;

// 32-bit FNV-1a over every byte of the resource, so any changed byte, header or pixels, changes
// the digest.
std::uint32_t fnv1a(const unsigned char* data, std::uint32_t size) {
  std::uint32_t hash = 0x811C9DC5;
  for (std::uint32_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x01000193;
  return hash;
}

// Which palette entries are black, or form the grey ramp i -> (i, i, i).
std::string palette_shape(const RGBQUAD* palette) {
  auto black = [&](int i) { return palette[i].rgbRed == 0 && palette[i].rgbGreen == 0 && palette[i].rgbBlue == 0; };
  bool ramp = true, high_black = true;
  // The ramp needs all 256 entries to match; the black check looks only at entries 128 to 255.
  for (int i = 0; i < 256; ++i) {
    ramp = ramp && palette[i].rgbRed == i && palette[i].rgbGreen == i && palette[i].rgbBlue == i;
    if (i >= 128) high_black = high_black && black(i);
  }
  if (ramp) return "grey ramp";
  return std::string("entry 0 ") + (black(0) ? "black" : "not black") + ", 128-255 " +
         (high_black ? "black" : "not all black");
}

void report_bitmap(HMODULE module, WORD number) {
  // Resource type 2 is RT_BITMAP, a header and palette with no file header in front.
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(number), english_us);
  if (!found) {
    std::printf("bitmap %u: not found\n", number);
    return;
  }
  auto size = static_cast<std::uint32_t>(SizeofResource(module, found));
  auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
  // Needs at least a header and a 256-entry palette before palette_shape reads 256 entries.
  if (size < sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)) {
    std::printf("bitmap %u: %u bytes, too short\n", number, size);
    return;
  }
  auto* info = reinterpret_cast<const BITMAPINFOHEADER*>(data);
  std::printf(
      "bitmap %u: header %lu, %ldx%ld, planes %u, bits %u, compression %lu, "
      "resolution %ld %ld, colours %lu %lu, %u bytes, palette %s\n",
      number, info->biSize, info->biWidth, info->biHeight, info->biPlanes, info->biBitCount, info->biCompression,
      info->biXPelsPerMeter, info->biYPelsPerMeter, info->biClrUsed, info->biClrImportant, size,
      palette_shape(reinterpret_cast<const RGBQUAD*>(data + info->biSize)).c_str());
  std::printf("bitmap %u digest 0x%08x\n", number, fnv1a(data, size));
}

// One UTF-16 unit becomes at most three UTF-8 bytes, so length*3+1 always has room. Any NUL
// counted in the length converts to a zero byte and is stripped afterwards.
std::string utf8(const wchar_t* text, UINT length) {
  std::string result(length * 3 + 1, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, text, int(length), result.data(), int(result.size()), nullptr, nullptr);
  result.resize(n);
  while (!result.empty() && result.back() == '\0') result.pop_back();
  return result;
}

}  // namespace

void report_bitmaps(HMODULE module) {
  for (WORD number : {FACE_BITMAP, MAIN_NEEDLE_BITMAP, SUBDIAL_NEEDLE_BITMAP}) report_bitmap(module, number);
  // Asks only whether a bitmap with this number exists; it is not read.
  std::printf("bitmap 8193: %s\n",
              FindResourceExW(module, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(8193), english_us) ? "found" : "not found");
}

void report_version(const char* path, HMODULE module) {
  // Resource type 16 is RT_VERSION, found here through the loaded module rather than the file.
  std::printf("version resource %u: %s\n", VERSION_BLOCK,
              FindResourceExW(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(VERSION_BLOCK), english_us) ? "found"
                                                                                                         : "not found");
  // A size of 0 means the file has no version block, and GetFileVersionInfoA is then skipped.
  DWORD ignored = 0, size = GetFileVersionInfoSizeA(path, &ignored);
  std::string block(size, '\0');
  if (size == 0 || !GetFileVersionInfoA(path, 0, size, block.data())) {
    std::printf("version: none\n");
    return;
  }
  void* value = nullptr;
  UINT length = 0;
  // The root query returns VS_FIXEDFILEINFO; the length check keeps a short block from being read
  // past its end.
  if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    std::printf(
        "version fixed: signature 0x%08lx, structure 0x%08lx, file %u.%u.%u.%u, "
        "product %u.%u.%u.%u, mask 0x%lx, flags 0x%lx, os 0x%lx, type %lu, "
        "subtype %lu, date %lu %lu\n",
        fixed->dwSignature, fixed->dwStrucVersion, HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
        HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
        LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS),
        fixed->dwFileFlagsMask, fixed->dwFileFlags, fixed->dwFileOS, fixed->dwFileType, fixed->dwFileSubtype,
        fixed->dwFileDateMS, fixed->dwFileDateLS);
  }
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length)) {
    std::string text;
    // Each translation is a language WORD then a code-page WORD, four bytes; i counts bytes and
    // i/2 indexes WORDs, so a length of 8 gives two pairs.
    for (UINT i = 0; i + 4 <= length; i += 4) {
      auto* pair = static_cast<const WORD*>(value) + i / 2;
      char entry[32];
      std::snprintf(entry, sizeof entry, "%s0x%04x 0x%04x", i ? ", " : "", pair[0], pair[1]);
      text += entry;
    }
    std::printf("version translation: %s\n", text.c_str());
  }
  for (const wchar_t* key :
       {L"CompanyName", L"FileDescription", L"FileVersion", L"LegalCopyright", L"ProductName", L"ProductVersion"}) {
    // Only the US English, code page 1200 (Unicode) string table is queried; a key missing from it
    // prints "none".
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
    bool found = VerQueryValueW(block.data(), query.c_str(), &value, &length);
    std::printf("version %s: %s\n", utf8(key, lstrlenW(key)).c_str(),
                found ? ("\"" + utf8(static_cast<const wchar_t*>(value), length) + "\"").c_str() : "none");
  }
}
