// The layout picture (-rp) end to end: the drawn pixels of a crafted layout, the PNG and SVG
// files, and the command's refusals and failures.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "export/writer.h"
#include "model/library.h"
#include "support/support.h"

namespace tessel::testing {
namespace {

// Decoded RGB pixels, 3 bytes each, with rows running from the top of the image. `read` is false
// when libpng could not open or decode the file, and then the pixels must not be used.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool read = false;
  // Index (y × width + x) × 3, with y counting rows down from the top. There is no bounds check.
  std::array<uint8_t, 3> at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// The libpng simplified API. The format is set to PNG_FORMAT_RGB before PNG_IMAGE_SIZE and the
// finish call, so any stored format arrives as 8-bit RGB in a buffer of the matching size. A row
// stride of 0 packs the rows tightly, as at() expects.
Picture readPng(const std::string& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  picture.read = png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
  return picture;
}

// One boundary on the given layer; the coordinate lists repeat the first point to close the
// polygon.
GdsStructure withBoundary(const std::string& name, uint32_t layer, Coordinates xs, Coordinates ys) {
  GdsStructure structure;
  structure.name = name;
  structure.boundaries.emplace_back(layer, std::move(xs), std::move(ys));
  return structure;
}

// TOP spans 0..1000 both ways (two corner marks on layer 9) and places an L on layer 2 plainly,
// turned, mirrored and magnified, an array of squares on layer 3, a path of each type on layer
// 4 and a structure far smaller than a pixel on layer 5.
GdsLibrary craftedLibrary() {
  GdsLibrary library;
  // An L with a foot 100 wide and 50 high and an arm 50 wide reaching up to y = 200.
  library.addStructure(
      withBoundary("L", 2, {0, 100, 100, 50, 50, 0, 0}, {0, 0, 50, 50, 200, 200, 0}));
  library.addStructure(withBoundary("SQ", 3, {0, 20, 20, 0, 0}, {0, 0, 20, 20, 0}));
  library.addStructure(withBoundary("DOT", 5, {0, 2, 2, 0, 0}, {0, 0, 2, 2, 0}));
  GdsStructure top;
  top.name = "TOP";
  // Two 1 by 1 marks fix TOP's box at 0..1000, so the scale follows from the picture size alone.
  top.boundaries.emplace_back(9, 0, 0, 1, 1);
  top.boundaries.emplace_back(9, 999, 999, 1000, 1000);
  top.srefs.emplace_back("L", 300, 700);
  top.srefs.emplace_back("L", 700, 700, false, 90.0, 1.0);
  top.srefs.emplace_back("L", 800, 900, true, 0.0, 1.0);
  top.srefs.emplace_back("L", 100, 100, false, 0.0, 2.0);
  top.srefs.emplace_back("DOT", 900, 300);
  GdsAref array;
  array.name = "SQ";
  array.columns = 3;
  array.rows = 2;
  // The origin, then the point after the last column, then the point after the last row. Three
  // columns across 180 units and two rows across 120 give a pitch of 60. With squares 20 wide, x =
  // 620..660 is a gap.
  array.xy = {600, 100, 780, 100, 600, 220};
  top.arefs.push_back(array);
  // Four paths 40 wide from x = 400 to 560, with path types 0, 1, 2 and 4. Type 4 gets an end
  // extension of 40, which the picture cases test at x = 592 (drawn) and 612 (not).
  const int32_t ys[4] = {260, 330, 400, 470};
  const int32_t types[4] = {0, 1, 2, 4};
  for (int k = 0; k < 4; ++k) {
    GdsPath path(4, 40, {400, 560}, {ys[k], ys[k]});
    path.pathtype = types[k];
    if (types[k] == 4) path.endextn = 40;
    top.paths.push_back(path);
  }
  library.addStructure(top);
  return library;
}

// Each test writes the crafted library to in.gds in its own temporary directory; the writer's
// messages are captured.
class CraftedPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    captureOutput([&] { writeLibrary(craftedLibrary(), dir.file("in.gds")); });
  }
  TempDir dir;
};

TEST_F(CraftedPicture, DrawsEveryPlacementWhereItStands) {
  const RunResult run = runTessel({"-rp", "in.gds", "-px", "204"}, dir.path().string());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.linesAfterBanner().back(), "Drawing \"TOP\" into \"layout.png\" done.");
  const Picture picture = readPng(dir.file("layout.png"));
  ASSERT_TRUE(picture.read);
  // The legend stands right of the picture: the square layout fills the width left of it, and
  // the image is as tall as the layout needs.
  ASSERT_EQ(picture.width, 204);
  ASSERT_LT(picture.height, 190);
  ASSERT_GT(picture.height, 150);
  // A margin of 2.04 pixels, y up; the scale as the height tells it, to within a pixel.
  const double scale = (picture.height - 2 * 2.04) / 1000;
  // Flips y, because image rows count downwards, and floors to the pixel that contains the point.
  const auto pixel = [&](double x, double y) {
    return picture.at(static_cast<int>(std::floor(2.04 + scale * x)),
                      static_cast<int>(std::floor(2.04 + scale * (1000 - y))));
  };
  // Nothing of the layout is drawn over by the legend.
  EXPECT_NE(pixel(995, 995), pixel(950, 500)) << "the top right shape";
  // The background is sampled at (950, 500), a spot that no shape covers.
  const auto background = pixel(950, 500);
  struct Case {
    const char* what;
    double x, y;
    bool drawn;
  };
  // Each point lies tens of units inside or outside an edge, several pixels away from it. For the
  // turned L at (700, 700), turning by 90 degrees moves the arm to x = 500..650, y = 700..750. So
  // (550, 725) is drawn and (550, 775) is not. DOT covers only 900..902, about a third of a pixel,
  // yet it must still show.
  const Case cases[] = {
      {"plain L, its arm", 325, 850, true},
      {"plain L, beside its arm", 375, 850, false},
      {"turned L, its arm", 550, 725, true},
      {"turned L, beside its arm", 550, 775, false},
      {"mirrored L, its arm", 825, 750, true},
      {"mirrored L, beside its arm", 875, 750, false},
      {"mirrored L, its foot", 875, 875, true},
      {"magnified L, its arm", 150, 400, true},
      {"magnified L, beside its arm", 250, 400, false},
      {"magnified L, its foot", 250, 150, true},
      {"array, first element", 610, 110, true},
      {"array, last element", 730, 170, true},
      {"array, between elements", 645, 110, false},
      {"array, between rows", 610, 145, false},
      {"flush path, its middle", 480, 260, true},
      {"flush path, past its end", 575, 260, false},
      {"round path, past its end", 573, 330, true},
      {"square path, past its end", 573, 400, true},
      {"square path, beyond its extension", 592, 400, false},
      {"extended path, beyond half its width", 592, 470, true},
      {"extended path, beyond its extension", 612, 470, false},
      {"structure smaller than a pixel", 901, 301, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pixel(c.x, c.y) != background, c.drawn) << c.what;
  // One layer, one colour: the plain and the magnified L are filled alike.
  EXPECT_EQ(pixel(325, 850), pixel(150, 400));
  // The L on layer 2 and the squares on layer 3 must differ in colour.
  EXPECT_NE(pixel(325, 850), pixel(610, 110));
}

TEST_F(CraftedPicture, PngBytesAreTheSameEveryRun) {
  ASSERT_EQ(runTessel({"-rp", "in.gds", "-o", "a.png", "-px", "300"}, dir.path().string()).exitCode,
            0);
  ASSERT_EQ(runTessel({"-rp", "in.gds", "-o", "b.png", "-px", "300"}, dir.path().string()).exitCode,
            0);
  const Bytes a = readBytes(dir.file("a.png"));
  ASSERT_GT(a.size(), 33u);
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The first 8 bytes are the PNG signature. The check for more than 33 bytes covers the signature
  // plus the IHDR chunk.
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 8), signature);
  EXPECT_EQ(a, readBytes(dir.file("b.png")));
  const Picture picture = readPng(dir.file("a.png"));
  EXPECT_EQ(picture.width, 300);
  EXPECT_LT(picture.height, 300);
}

TEST_F(CraftedPicture, StandardInputAndCompressedInputDrawTheSamePicture) {
  ASSERT_EQ(runTessel({"-rp", "in.gds", "-o", "file.png"}, dir.path().string()).exitCode, 0);
  // "-" reads the stream from standard input, which is fed from in.gds. The picture must match the
  // file run byte for byte, and so must the one drawn from a gzip copy.
  const RunResult piped =
      runTessel({"-rp", "-", "-o", "piped.png"}, dir.path().string(), "", "", dir.file("in.gds"));
  EXPECT_EQ(piped.exitCode, 0) << piped.output;
  EXPECT_EQ(readBytes(dir.file("piped.png")), readBytes(dir.file("file.png")));
  ASSERT_EQ(std::system(("gzip -c " + shellQuote(dir.file("in.gds")) + " > " +
                         shellQuote(dir.file("in.gds.gz")))
                            .c_str()),
            0);
  const RunResult compressed = runTessel({"-rp", "in.gds.gz", "-o", "gz.png"}, dir.path().string());
  EXPECT_EQ(compressed.exitCode, 0) << compressed.output;
  EXPECT_EQ(readBytes(dir.file("gz.png")), readBytes(dir.file("file.png")));
}

// A cell placed many times is drawn once and copied; each copy must show what drawing that
// placement on its own shows, wherever the placement falls between pixels.
TEST(PictureCopies, AStructurePlacedManyTimesLooksAsEachPlacedOnce) {
  // Builds twelve placements, either of one shared cell C or of twelve identical cells C0..C11.
  // The drawn pixels of the two libraries must not differ.
  const auto library = [](bool shared) {
    GdsLibrary library;
    const int count = 12;
    GdsStructure top;
    top.name = "TOP";
    top.boundaries.emplace_back(9, 0, 0, 1, 1);
    top.boundaries.emplace_back(9, 999, 999, 1000, 1000);
    for (int k = 0; k < count; ++k) {
      const std::string name = shared ? "C" : "C" + std::to_string(k);
      if (k == 0 || !shared) {
        GdsStructure cell =
            withBoundary(name, 2, {0, 130, 130, 60, 60, 0, 0}, {0, 0, 40, 40, 110, 110, 0});
        cell.paths.emplace_back(4, 3, Coordinates{10, 120, 120}, Coordinates{70, 70, 100});
        library.addStructure(cell);
      }
      // Steps of 77 and 143 units: every placement falls elsewhere between the pixels.
      top.srefs.emplace_back(name, 20 + (k % 4) * 243 + k * 7, 30 + (k / 4) * 311 + k * 3,
                             k % 2 == 1, 90.0 * (k % 4), 1.0);
    }
    library.addStructure(top);
    return library;
  };
  TempDir dir;
  captureOutput([&] {
    writeLibrary(library(true), dir.file("shared.gds"));
    writeLibrary(library(false), dir.file("apart.gds"));
  });
  for (const char* side : {"203", "517"}) {
    for (const char* name : {"shared", "apart"}) {
      const RunResult run = runTessel(
          {"-rp", std::string(name) + ".gds", "-o", std::string(name) + ".png", "-px", side},
          dir.path().string());
      ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    const Picture shared = readPng(dir.file("shared.png"));
    const Picture apart = readPng(dir.file("apart.png"));
    ASSERT_TRUE(shared.read && apart.read);
    ASSERT_EQ(shared.width, apart.width);
    size_t differing = 0;
    // Counts the bytes that differ; any difference at all fails.
    for (size_t i = 0; i < shared.rgb.size(); ++i)
      differing += shared.rgb[i] != apart.rgb[i];
    EXPECT_EQ(differing, 0u) << "at " << side << " pixels";
  }
}

TEST_F(CraftedPicture, SvgPlacesEachStructureByReference) {
  const RunResult run =
      runTessel({"-rp", "in.gds", "-o", "out.svg", "-px", "204"}, dir.path().string());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const Bytes bytes = readBytes(dir.file("out.svg"));
  const std::string svg(bytes.begin(), bytes.end());
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    // Steps one byte past each match, so overlapping occurrences are counted too.
    for (size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_EQ(count("<svg "), 1u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  // TOP, L and SQ are drawn in detail, once each; the L four times and the squares six by
  // reference; DOT, smaller than a pixel, is a cell of its layer.
  EXPECT_EQ(count("<g id=\"s"), 3u);
  EXPECT_EQ(count("<use xlink:href=\"#s"), 4u + 6u + 1u);
  EXPECT_EQ(count("<g"), count("</g>"));
  EXPECT_NE(svg.find("<rect class=\"c l"), std::string::npos);
  // Skipping comes after the structural checks, so those still count when the renderer is missing.
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed: the SVG was not rendered";
  EXPECT_EQ(std::system(("rsvg-convert " + shellQuote(dir.file("out.svg")) + " -o " +
                         shellQuote(dir.file("svg.png")))
                            .c_str()),
            0);
  const Picture rendered = readPng(dir.file("svg.png"));
  EXPECT_EQ(rendered.width, 204);
}

// Shapes too many to draw one by one (here 220,000 of ten pixels each, over each other): past a
// budget they become pixel cells, so the SVG stays one that renderers open.
TEST(SvgPicture, ManyShapesStayFewElements) {
  TempDir dir;
  StreamBuilder file;
  file.libraryHeader().beginStructure("TOP");
  for (int32_t i = 0; i < 220000; ++i) {
    // Squares 400 wide at steps of 37 and 101 modulo 9600 overlap heavily. Layers 1 to 3 take
    // turns.
    const int32_t x = (i * 37) % 9600, y = (i * 101) % 9600;
    file.boundary(1 + i % 3, {x, y, x + 400, y, x + 400, y + 400, x, y + 400, x, y});
  }
  writeBytes(dir.file("many.gds"), file.endStructure().endLibrary().bytes());
  const RunResult run =
      runTessel({"-rp", "many.gds", "-o", "many.svg", "-px", "256"}, dir.path().string());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const Bytes bytes = readBytes(dir.file("many.svg"));
  const std::string svg(bytes.begin(), bytes.end());
  size_t elements = 0;
  // Every '<' is counted, closing tags and the XML prolog included, so only loose bounds are
  // checked.
  for (size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1))
    ++elements;
  EXPECT_LT(elements, 210000u);
  EXPECT_GT(elements, 190000u) << "drawn in detail up to the budget";
  EXPECT_NE(svg.find("<path class=\"k l"), std::string::npos) << "the rest as pixel cells";
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed: the SVG was not rendered";
  EXPECT_EQ(std::system(("rsvg-convert " + shellQuote(dir.file("many.svg")) + " -o " +
                         shellQuote(dir.file("many.png")))
                            .c_str()),
            0);
  EXPECT_EQ(readPng(dir.file("many.png")).width, 256);
}

TEST_F(CraftedPicture, RefusalsAndFailuresLeaveThePictureAlone) {
  // layout.png is seeded with three bytes that no failing run below may change.
  writeBytes(dir.file("layout.png"), Bytes{'o', 'l', 'd'});
  // Names are compared with case. A lowercase "l" is refused with exit code 2, and "L" is offered
  // as a near name.
  const RunResult unknown = runTessel({"-rp", "in.gds", "-s", "l"}, dir.path().string());
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.linesAfterBanner().back(),
            "Error: No structure \"l\" in the file. Near names: \"L\".");
  struct PixelCase {
    const char* operand;
  };
  // Each operand is below 16, above 8192, not a whole number, or empty.
  for (const char* operand : {"15", "8193", "2k", "-3", ""}) {
    const RunResult run = runTessel({"-rp", "in.gds", "-px", operand}, dir.path().string());
    EXPECT_EQ(run.exitCode, 2) << operand;
    EXPECT_EQ(run.linesAfterBanner(),
              (std::vector<std::string>{"Error: -px takes the picture's long side in pixels, a "
                                        "whole number from 16 to 8192."}))
        << operand;
  }
  // 16, the lowest accepted side, is drawn into small.png so that layout.png stays untouched.
  EXPECT_EQ(
      runTessel({"-rp", "in.gds", "-px", "16", "-o", "small.png"}, dir.path().string()).exitCode,
      0);
  Bytes cut = readBytes(dir.file("in.gds"));
  // Cutting the last 30 bytes leaves a partial import. Drawing is then refused with exit code 1.
  cut.resize(cut.size() - 30);
  writeBytes(dir.file("cut.gds"), cut);
  const RunResult damaged = runTessel({"-rp", "cut.gds"}, dir.path().string());
  EXPECT_EQ(damaged.exitCode, 1);
  const auto lines = damaged.linesAfterBanner();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "GDS file partly imported.");
  EXPECT_EQ(lines.back(),
            "Error: No picture drawn: the input was read only in part; \"layout.png\" is left as "
            "it was.");
  const RunResult missing = runTessel({"-rp", "missing.gds"}, dir.path().string());
  EXPECT_EQ(missing.exitCode, 1);
  // After the refusal, the damaged read and the missing file, layout.png still holds its three
  // seeded bytes.
  EXPECT_EQ(readBytes(dir.file("layout.png")), (Bytes{'o', 'l', 'd'}));
  // A named structure is drawn alone.
  EXPECT_EQ(
      runTessel({"-rp", "in.gds", "-s", "SQ", "-o", "sq.png", "-px", "64"}, dir.path().string())
          .exitCode,
      0);
  EXPECT_EQ(readPng(dir.file("sq.png")).width, 64);
}

}  // namespace
}  // namespace tessel::testing
