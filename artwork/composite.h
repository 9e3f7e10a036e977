// A look at the finished pictures: the palettised face with both palettised
// needles turned to a reading, as the host would lay them over one another.
#pragma once

#include <string>

#include "host/dib/dib.h"

namespace artwork {

struct Pictures {
  dib::IndexedImage face, main_needle, sub_needle;
};

// Writes a PNG of the face with the needles at `percent`, each face pixel
// enlarged to zoom x zoom. Throws std::runtime_error if the file cannot be
// written.
void write_preview_png(const Pictures& pictures, double percent, int zoom, const std::string& path);

}  // namespace artwork
