#include "export/png_file.h"

#include <png.h>

#include <string_view>

#include "stream/output_file.h"

namespace tessel {

namespace {

void putBytes(png_structp png, png_bytep data, png_size_t length) {
  std::string& bytes = *static_cast<std::string*>(png_get_io_ptr(png));
  bytes.append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

// The PNG bytes, or an empty text when libpng fails.
std::string encodePng(int width, int height, const std::vector<uint8_t>& rgb) {
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return bytes;
  png_infop info = png_create_info_struct(png);
  // libpng reports its errors by longjmp; nothing with a destructor is made between here and
  // the calls that may jump.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    bytes.clear();
    return bytes;
  }
  png_set_write_fn(png, &bytes, putBytes, flushNothing);
  // Fast compression: a layout picture is mostly runs of a few colours, which the row filter
  // "sub" and the fastest deflate level already shrink well.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (int row = 0; row < height; ++row)
    png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(row) * width * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

}  // namespace


bool writePng(const std::string& target, int width, int height, const std::vector<uint8_t>& rgb) {
  // Encoded whole first: a failure then leaves the target untouched.
  const std::string bytes = encodePng(width, height, rgb);
  if (bytes.empty()) return false;
  return writeFileInPieces(target, [&](const TextSink& put) { put(bytes); });
}

}  // namespace tessel
