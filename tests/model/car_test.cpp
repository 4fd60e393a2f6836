// Car model conversion: the synthetic car converts to validator-clean glTF
// that reads back to the file, with the car's node names, roots, wheel
// placement and image extras; texture records, the image order and errors.
#include <gtest/gtest.h>

#include <bit>
#include <nlohmann/json.hpp>

#include "converted_files.h"
#include "convert/pc_models.h"
#include "model/car_model.h"
#include "support/console_model_files.h"
#include "support/console_model_image.h"
#include "support/vehicle_fixtures.h"

namespace brackwind {
namespace {

using test::BuildSyntheticCar;
using test::PutBig32;

// The image of the converted document whose texels start at offset.
const nlohmann::json* ImageOf(const GltfModel& model, uint64_t texels) {
  for (size_t j = 0; j < model.images.size(); ++j) {
    if (model.images[j].sourceOffset == texels) return &model.document["images"][j];
  }
  return nullptr;
}

TEST(CarModel, SyntheticCarConvertsToValidGltfThatReadsBackExactly) {
  for (size_t imageOffset : {size_t{0x8000}, size_t{0}}) {
    SCOPED_TRACE(imageOffset);
    const test::SyntheticCar car = BuildSyntheticCar({imageOffset});
    const auto model = ConvertCarModelFile(car.file, car.imageOffset, "car.bin");
    ASSERT_TRUE(model.has_value()) << model.error();
    test::ExpectValidAndExact(*model, car.file, "car");
    EXPECT_EQ(model->document["extras"]["brackwindModel"]["imageOffset"], imageOffset);
  }
}

// The race engine's test car loads no texture: converted as the import
// converts a disc's car, its document has no images, and leaves the member
// out instead of writing it as null, which glTF readers refuse.
TEST(CarModel, ACarWithoutTexturesIsValidGltfWithoutImages) {
  const test::CarFile car = test::BuildCarFile();
  const auto model = ConvertCarModelFile(car.bytes, kDiscCarModelOffset, "car.bin");
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_TRUE(model->images.empty());
  EXPECT_FALSE(model->document.contains("images"));
  test::ExpectValidGltf(*model, "untextured-car");
}

TEST(CarModel, NodesRootsAndWheels) {
  const test::SyntheticCar car = BuildSyntheticCar();
  const auto model = ConvertCarModelFile(car.file, car.imageOffset, "car.bin");
  ASSERT_TRUE(model.has_value()) << model.error();
  const nlohmann::json& nodes = model->document["nodes"];

  std::vector<std::string> names;
  for (const auto& node : nodes) names.push_back(node["name"]);
  const std::vector<std::string> expected = {
      "lod0-body0", "lod0-body1", "lod0-body2", "lod0-nearDetail", "lod0-paint", "lod0-headlightBeams",
      "lod0-underside", "lod0-textured", "lod0-highlighted",
      "lod0-wheel0", "lod0-wheel1", "lod0-wheel2", "lod0-wheel3",
      "lod0-wheelSnow0", "lod0-wheelSnow1", "lod0-wheelSnow2", "lod0-wheelSnow3",
      "lod1-body0", "lod1-textured", "lod1-wheel0", "lod1-wheel1", "lod1-wheel2", "lod1-wheel3",
      "lod2-body0", "lod2-textured", "lod2-wheel0", "lod2-wheel1", "lod2-wheel2", "lod2-wheel3",
      "lod0", "lod1", "lod2"};
  EXPECT_EQ(names, expected);

  // Every drawable node is scaled by the single-precision 1/255.
  for (size_t i = 0; i + 3 < nodes.size(); ++i) {
    for (const auto& s : nodes[i]["scale"]) EXPECT_EQ(std::bit_cast<uint32_t>(s.get<float>()), 0x3B808081u);
  }
  // Wheels of every level and kind stand at the same four positions.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const std::string name = nodes[i]["name"];
    if (name.find("-wheel") == std::string::npos) continue;
    const auto& position = car.wheels[static_cast<size_t>(name.back() - '0')];
    EXPECT_EQ(nodes[i]["translation"], nlohmann::json({position[0], position[1], position[2]})) << name;
  }
  // Headlight beams and the highlighted part hang under no root; levels 1
  // and 2 share level 0's body mesh.
  const size_t lod0 = nodes.size() - 3;
  const auto& children = nodes[lod0]["children"];
  EXPECT_EQ(children.size(), 15u);
  for (const auto& child : children) {
    const std::string name = nodes[child.get<size_t>()]["name"];
    EXPECT_NE(name, "lod0-headlightBeams");
    EXPECT_NE(name, "lod0-highlighted");
  }
  EXPECT_EQ(nodes[17]["mesh"], nodes[0]["mesh"]);
  EXPECT_EQ(nodes[23]["mesh"], nodes[0]["mesh"]);
  EXPECT_EQ(model->document["scenes"].size(), 3u);
  EXPECT_EQ(model->document["scenes"][2]["name"], "lod2");
}

TEST(CarModel, ImageExtras) {
  const test::SyntheticCar car = BuildSyntheticCar();
  const auto model = ConvertCarModelFile(car.file, car.imageOffset, "car.bin");
  ASSERT_TRUE(model.has_value()) << model.error();

  // Every image says where its texels are.
  for (size_t j = 0; j < model->images.size(); ++j) {
    const auto& extra = model->document["images"][j]["extras"]["brackwindImage"];
    EXPECT_EQ(extra, nlohmann::json({{"texels", model->images[j].sourceOffset},
                                     {"width", model->images[j].width},
                                     {"height", model->images[j].height}}));
  }
  // Paint sets 0 and 2 share palette A, so its images take slot 2; the
  // near-detail texture (palette B) is set 1. Their ordinals: first use by
  // body0, and fifth (after records 6 then 3) for the near-detail texture.
  const nlohmann::json* paint = ImageOf(*model, car.paintTexels);
  ASSERT_NE(paint, nullptr);
  EXPECT_EQ((*paint)["extras"]["brackwindPaint"], nlohmann::json({{"material", 2}, {"set", 1}}));
  const nlohmann::json* nearDetail = ImageOf(*model, car.nearDetailTexels);
  ASSERT_NE(nearDetail, nullptr);
  EXPECT_EQ((*nearDetail)["extras"]["brackwindPaint"], nlohmann::json({{"material", 1}, {"set", 5}}));
  // Images the lists order but that are not paintable get no paint extra at
  // all: the paint shop must not take them for paintable ones.
  for (uint64_t texels : {car.otherPaletteTexels, car.rgbaTexels, car.undersideTexels, car.headlightTexels}) {
    const nlohmann::json* image = ImageOf(*model, texels);
    ASSERT_NE(image, nullptr) << texels;
    EXPECT_FALSE((*image)["extras"].contains("brackwindPaint")) << texels;
  }
  EXPECT_EQ(model->images.size(), 6u);
}

TEST(CarModel, ImageOrder) {
  const test::SyntheticCar car = BuildSyntheticCar();
  const auto image = std::span(car.file).subspan(car.imageOffset);
  // Lists first (body0, body1, textured; the lower levels add nothing new),
  // then records 6 and 3; record 5 is flagged out.
  EXPECT_EQ(CollectCarImageOrder(image), (std::map<uint64_t, int>{{car.paintTexels, 1},
                                                                  {car.otherPaletteTexels, 2},
                                                                  {car.rgbaTexels, 3},
                                                                  {car.undersideTexels, 4},
                                                                  {car.nearDetailTexels, 5}}));
  // A table that does not fit in the image orders by the lists alone.
  std::vector<uint8_t> damaged(image.begin(), image.end());
  PutBig32(damaged, 20, test::kCarBaseAddress + static_cast<uint32_t>(damaged.size()) - 40);
  EXPECT_EQ(CollectCarImageOrder(damaged).size(), 3u);
}

TEST(CarModel, ImageOrderCountsUsesThatDifferOnlyInColour) {
  // The same texture drawn twice with the snow combiner and two primitive
  // colours is two uses: the next texture is the third, not the second.
  test::ModelImage m(test::kCarBaseAddress, 288);
  const uint32_t t1 = m.Add(std::vector<uint8_t>(32, 1)), t2 = m.Add(std::vector<uint8_t>(32, 2));
  auto use = [](uint32_t texels, uint32_t prim) {
    return std::vector<test::Command>{{0xF2000000u, 0},  test::gbi::SetImage(texels), {0xE6000000u, 0},
                                      {0xF3000000u, 0},  {0xFC50FE04u, 0x3FFDF3F8u},  test::gbi::PrimColor(prim),
                                      {0xBF000000u, 0}};
  };
  std::vector<test::Command> list = use(t1, 1);
  for (const auto& c : use(t1, 2)) list.push_back(c);
  for (const auto& c : use(t2, 2)) list.push_back(c);
  list.push_back(test::gbi::End());
  PutBig32(m.bytes(), 24, m.AddList(list));
  PutBig32(m.bytes(), 20, test::kCarBaseAddress + 0x7FFFFF);  // no table
  EXPECT_EQ(CollectCarImageOrder(m.span()), (std::map<uint64_t, int>{{m.Offset(t1), 1}, {m.Offset(t2), 3}}));
}

TEST(CarModel, TextureRecords) {
  const test::SyntheticCar car = BuildSyntheticCar({0});
  const std::span<const uint8_t> image(car.file);
  const auto paint = ReadTextureRecord(image, kCarModelLayout, 0);
  ASSERT_TRUE(paint.has_value());
  EXPECT_TRUE(paint->valid && paint->hasPalette);
  EXPECT_EQ(paint->texelOffset, car.paintTexels);
  EXPECT_EQ(paint->paletteOffset, car.paletteA);
  EXPECT_EQ(std::tie(paint->format, paint->size, paint->width, paint->height), std::make_tuple(2u, 0u, 16u, 8u));
  const auto rgba = ReadTextureRecord(image, kCarModelLayout, 2);
  ASSERT_TRUE(rgba.has_value());
  EXPECT_EQ(std::tie(rgba->format, rgba->size, rgba->hasPalette), std::make_tuple(0u, 2u, false));
  const auto intensity = ReadTextureRecord(image, kCarModelLayout, 5);
  ASSERT_TRUE(intensity.has_value());
  EXPECT_EQ(std::tie(intensity->format, intensity->size), std::make_tuple(4u, 1u));
  EXPECT_FALSE(ReadTextureRecord(image, kCarModelLayout, 4));  // no texels
  EXPECT_FALSE(ReadTextureRecord(image, kCarModelLayout, 8));  // beyond the count

  // Damaged records give no texture, never a read outside the image.
  struct Case {
    const char* what;
    uint64_t offset;  // in the image
    uint32_t value;
  };
  const uint64_t record0 = car.textureTable;
  for (const Case& c : {Case{"count beyond the image", 16, 0x10000},
                        Case{"table beyond the image", 20, test::kCarBaseAddress + 0x100000},
                        Case{"texels below the base", record0, 0x1000},
                        Case{"texels beyond the image", record0, test::kCarBaseAddress + 0x100000},
                        Case{"palette beyond the image", record0 + 4, test::kCarBaseAddress + 0x100000},
                        Case{"zero width", record0 + 12, 0x00000008},
                        Case{"too wide", record0 + 12, 0x04010008},
                        Case{"too high", record0 + 12, 0x00100401}}) {
    std::vector<uint8_t> damaged = car.file;
    PutBig32(damaged, c.offset, c.value);
    EXPECT_FALSE(ReadTextureRecord(damaged, kCarModelLayout, 0)) << c.what;
  }
}

TEST(CarModel, Errors) {
  const test::SyntheticCar car = BuildSyntheticCar();
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    size_t imageOffset;
    std::string error;
  };
  std::vector<uint8_t> outside = car.file;
  PutBig32(outside, car.imageOffset + 24 + 4, test::kCarBaseAddress + 0x200000);  // lod0 body1
  std::vector<uint8_t> empty(0x8000 + kCarHeaderSize, 0);
  const std::vector<Case> cases = {
      {"header one byte short", std::vector<uint8_t>(0x8000 + kCarHeaderSize - 1, 0), 0x8000,
       "the file is too short for a model of a car"},
      {"image offset beyond the file", std::vector<uint8_t>(100, 0), 0x8000,
       "the file is too short for a model of a car"},
      {"a body list outside the image", outside, 0x8000,
       "the display list command at 0x805c8000 is outside the model (lod0-body1)"},
      {"no display lists", empty, 0x8000, "the display lists of the model do not draw triangles"},
  };
  for (const Case& c : cases) {
    const auto model = ConvertCarModelFile(c.file, c.imageOffset, "car.bin");
    ASSERT_FALSE(model.has_value()) << c.what;
    EXPECT_EQ(model.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace brackwind
