/*
 * Exercises the layout reader and writer. readLayoutText and readLayoutFile parse and validate a
 * text or file and return a LayoutRead with an error message and the document, and the tests
 * require ok() to match whether a document was kept. Validation runs in a fixed order: schema and
 * top-level lists first, then parameter ranges, then assets, then props, so only the first problem
 * is reported. Reader cases start from the generated default layout and change one thing each; the
 * writer test checks that writeLayoutDocument reproduces build output and the exact text layout.
 */
#include "tests/missing_part.h"
#include "generator/layout.h"
#include "generator/layout_document.h"
#include "tests/generator/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The fixed messages the reader returns; a text that cannot be a layout at all always gets
// kSchema.
const std::string kSchema = "Choose an Orvex schema 2 layout JSON.";
const std::string kParameters = "Invalid arena dimensions or parameters.";
const std::string kKit = "Invalid asset kit.";
const std::string kDimensions = "Invalid asset dimensions.";
const std::string kPosition = "Invalid prop position.";

// Each case starts from a fresh parse of the default build so that changes do not pile up.
json generated() {
    return json::parse(arena::build(arena::Params{}));
}

TEST(LayoutReader, MessagesForSmallFixtures) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        std::string message; // empty: accepted
    };
    // schema_version is read leniently, so 2.9, "2" and " 2 of them" count as 2, while 3, -2,
    // true, digitless text or no key do not. Widths 30 and 80 are inclusive bounds, "52.5 m" reads
    // by its prefix, and the text "1e999" reads as infinity and fails the range check. The seed is
    // not checked, null wear reads as 0 and passes, and empty parts, empty lists and unknown prop
    // types are all accepted.
    const Case cases[] = {
        {"as generated", [](json&) {}, ""},
        {"schema 2.9", [](json& d) { d["schema_version"] = 2.9; }, ""},
        {"schema as text", [](json& d) { d["schema_version"] = "2"; }, ""},
        {"schema text with a tail", [](json& d) { d["schema_version"] = " 2 of them"; }, ""},
        {"schema 3", [](json& d) { d["schema_version"] = 3; }, kSchema},
        {"schema text without digits", [](json& d) { d["schema_version"] = "two"; }, kSchema},
        {"schema missing", [](json& d) { d.erase("schema_version"); }, kSchema},
        {"schema true", [](json& d) { d["schema_version"] = true; }, kSchema},
        {"schema -2", [](json& d) { d["schema_version"] = -2; }, kSchema},
        {"props missing", [](json& d) { d.erase("props"); }, kSchema},
        {"props an object", [](json& d) { d["props"] = json::object(); }, kSchema},
        {"assets a string", [](json& d) { d["assets"] = "kit"; }, kSchema},
        {"props bad before assets bad",
         [](json& d) {
             d["props"] = 1;
             d["assets"] = 1;
         },
         kSchema},
        {"parameters missing", [](json& d) { d.erase("parameters"); }, kParameters},
        {"width missing", [](json& d) { d["parameters"].erase("width"); }, kParameters},
        {"width 30", [](json& d) { d["parameters"]["width"] = 30; }, ""},
        {"width 80", [](json& d) { d["parameters"]["width"] = 80; }, ""},
        {"width 80.5", [](json& d) { d["parameters"]["width"] = 80.5; }, kParameters},
        {"width as text", [](json& d) { d["parameters"]["width"] = "52.5 m"; }, ""},
        {"width text overflowing", [](json& d) { d["parameters"]["width"] = "1e999"; }, kParameters},
        {"depth 19", [](json& d) { d["parameters"]["depth"] = 19; }, kParameters},
        {"density 0", [](json& d) { d["parameters"]["density"] = 0; }, ""},
        {"density 1", [](json& d) { d["parameters"]["density"] = 1; }, ""},
        {"density 1.5", [](json& d) { d["parameters"]["density"] = 1.5; }, kParameters},
        {"wear null", [](json& d) { d["parameters"]["wear"] = nullptr; }, ""},
        {"wear -0.1", [](json& d) { d["parameters"]["wear"] = -0.1; }, kParameters},
        {"seed not validated", [](json& d) { d["seed"] = -5; }, ""},
        {"seed missing", [](json& d) { d.erase("seed"); }, ""},
        {"empty parts", [](json& d) { d["assets"][2]["parts"] = json::array(); }, ""},
        {"parts missing", [](json& d) { d["assets"][2].erase("parts"); }, kKit},
        {"parts an object", [](json& d) { d["assets"][0]["parts"] = json::object(); }, kKit},
        {"part position of two",
         [](json& d) {
             // A part position needs exactly three entries; two gives the dimensions message.
             d["assets"][1]["parts"][3]["position"] = {1, 2};
         },
         kDimensions},
        {"part size of four",
         [](json& d) {
             // Four size entries fail the same way.
             d["assets"][4]["parts"][0]["size"] = {1, 2, 3, 4};
         },
         kDimensions},
        {"part position missing", [](json& d) { d["assets"][0]["parts"][0].erase("position"); }, kDimensions},
        {"part size of words",
         [](json& d) {
             // Words in a three-entry size are accepted; here only the count matters.
             d["assets"][0]["parts"][0]["size"] = {"a", "b", "c"};
         },
         ""},
        {"prop position of two",
         [](json& d) {
             // A prop position also needs exactly three entries.
             d["props"][3]["position"] = {1, 2};
         },
         kPosition},
        {"prop position missing", [](json& d) { d["props"][0].erase("position"); }, kPosition},
        {"prop of unknown type", [](json& d) { d["props"][0]["type"] = "hovercraft"; }, ""},
        {"no props", [](json& d) { d["props"] = json::array(); }, ""},
        {"no assets", [](json& d) { d["assets"] = json::array(); }, ""},
        {"range checked before parts",
         [](json& d) {
             // The width range is checked before the malformed part size, so the parameters
             // message wins.
             d["parameters"]["width"] = 81;
             d["assets"][0]["parts"][0]["size"] = {1};
         },
         kParameters},
        {"assets checked before props",
         [](json& d) {
             // A missing parts list in asset 0 is reported before the bad prop position.
             d["assets"][0].erase("parts");
             d["props"][0]["position"] = {1};
         },
         kKit},
        // Elements of the wrong kind are structural faults with their own description.
        {"parameters a list", [](json& d) { d["parameters"] = json::array(); },
         "Invalid layout file: \"parameters\" is not an object."},
        {"asset a string", [](json& d) { d["assets"][1] = "corner"; },
         "Invalid layout file: asset 1 is not an object."},
        {"part a number", [](json& d) { d["assets"][3]["parts"][2] = 7; },
         "Invalid layout file: part 2 of asset 3 is not an object."},
        {"part position a string", [](json& d) { d["assets"][0]["parts"][1]["position"] = "1,2,3"; },
         "Invalid layout file: the position of part 1 of asset 0 is not a list."},
        {"part size an object",
         [](json& d) {
             // An object with three members is still not a list.
             d["assets"][0]["parts"][1]["size"] = {{"x", 1}, {"y", 2}, {"z", 3}};
         },
         "Invalid layout file: the size of part 1 of asset 0 is not a list."},
        {"prop null", [](json& d) { d["props"][5] = nullptr; },
         "Invalid layout file: prop 5 is not an object."},
        {"prop position a number", [](json& d) { d["props"][0]["position"] = 3; },
         "Invalid layout file: the position of prop 0 is not a list."},
    };
    for (const Case& c : cases) {
        // Serialising with dump and reading back through readLayoutText tests the whole text path,
        // not just the JSON object.
        json document = generated();
        c.change(document);
        const arena::LayoutRead read = arena::readLayoutText(document.dump());
        EXPECT_EQ(read.error, c.message) << c.what;
        // A document must be kept exactly when the read succeeded, and dropped on every error.
        EXPECT_EQ(read.ok(), read.document.is_object()) << c.what;
    }
}

TEST(LayoutReader, RefusesTextsThatAreNoLayout) {
    // Wrong top-level kinds, truncated JSON, a width literal too large for a double, invalid
    // UTF-8, a comment, a raw NUL in a string and nesting far past the limit. The overflowing
    // literal fails parsing itself and gets kSchema, unlike the same value as text, which reaches
    // the range check.
    const std::string texts[] = {
        "",
        "[]",
        "2",
        "\"schema_version\"",
        "{",
        "{\"schema_version\":2,\"props\":[],\"assets\":[]",
        "{\"schema_version\":2,\"props\":[],\"assets\":[],\"parameters\":{\"width\":1e999}}",
        "{\"schema_version\":2,\"props\":[],\"assets\":[],\"units\":\"m\xff\"}",
        "{\"schema_version\":2 /* comment */}",
        std::string("{\"a\":\"\0\"}", 9),
        std::string(100000, '[') + std::string(100000, ']'),
    };
    for (const std::string& text : texts) {
        // Failure output shows only the first 80 characters, since the nesting text is 200000
        // long.
        EXPECT_EQ(arena::readLayoutText(text).error, kSchema) << text.substr(0, 80);
    }
}

TEST(LayoutReader, NestingUpToTheLimitIsAccepted) {
    json document = generated();
    const auto withExtra = [&](std::size_t levels) {
        // The document itself is one level; the extra member adds the rest.
        return document.dump().insert(1, "\"extra\":" + std::string(levels - 1, '[') +
                                             std::string(levels - 1, ']') + ",");
    };
    // For example, levels 3 inserts "extra":[[]], an object plus two arrays; exactly
    // kMaxLayoutNesting levels passes and one more is refused as no layout.
    EXPECT_TRUE(arena::readLayoutText(withExtra(arena::kMaxLayoutNesting)).ok());
    EXPECT_EQ(arena::readLayoutText(withExtra(arena::kMaxLayoutNesting + 1)).error, kSchema);
    // Brackets inside strings do not count.
    document["note"] = std::string(5000, '[') + "\"\\";
    // The note also ends in an escaped quote and backslash, so the string's end must be found
    // through its escapes for its brackets to be skipped.
    EXPECT_TRUE(arena::readLayoutText(document.dump()).ok());
}

// Versions are saved pretty-printed with sorted keys and shortest numbers; they must read back as the
// very doubles that were written.
TEST(LayoutReader, AcceptsAPrettyPrintedSortedCopyWithIdenticalValues) {
    // Extents near the upper bounds and a wear with no exact binary form make any loss in the
    // round trip show.
    const std::string text = arena::build(arena::Params{99, 79.5, 59.5, 1, 0.07});
    const arena::LayoutRead original = arena::readLayoutText(text);
    ASSERT_TRUE(original.ok()) << original.error;
    const arena::LayoutRead pretty = arena::readLayoutText(original.document.dump(2));
    ASSERT_TRUE(pretty.ok()) << pretty.error;
    EXPECT_EQ(pretty.document, original.document);
    EXPECT_EQ(pretty.document.dump(), original.document.dump());
    // The expected x is computed with the same double operations, 79.5 minus (79.5 minus 7.1), so
    // it is compared bit for bit rather than against the literal 7.1.
    EXPECT_EQ(original.document["props"][7]["position"][0].get<double>(), 79.5 - (79.5 - 7.1));
    EXPECT_EQ(original.document["parameters"]["wear"].get<double>(), 0.07);
}

TEST(LayoutReader, EveryFileOfTheJsonTestSuiteIsRefusedWithoutCrashing) {
    // The build-supplied directory literal joins the path literal at compile time.
    const fs::path folder = ARENA_TESTDATA_DIR "/json-test-suite/test_parsing/";
    ARENA_NEEDS(fs::is_directory(folder), folder.string() + " is missing");
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(arena::readLayoutFile(entry.path()).error, kSchema) << entry.path();
        ++count;
    }
    // All 318 files of the folder must have been read.
    EXPECT_EQ(count, 318);
}

class LayoutFile : public TempFolderTest {
protected:
    // Writes the text in binary mode so it lands unchanged, and returns the path for direct use in
    // a read call.
    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    }
};

TEST_F(LayoutFile, ReadsFilesAndRefusesWhatCannotBeALayout) {
    const arena::LayoutRead good = arena::readLayoutFile(write("good.json", arena::build(arena::Params{})));
    ASSERT_TRUE(good.ok()) << good.error;
    EXPECT_EQ(good.document["seed"].get<std::uint32_t>(), 20260910u);
    // The default build has 26 props, as placeProps gives for default Params.
    EXPECT_EQ(good.document["props"].size(), 26u);

    // A valid schema and lists but no parameters object gives the parameters message.
    EXPECT_EQ(
        arena::readLayoutFile(write("bad.json", "{\"schema_version\":2,\"props\":[],\"assets\":[]}")).error,
        kParameters);
    EXPECT_EQ(arena::readLayoutFile(write("empty.json", "")).error, kSchema);
    // A missing path and a directory both count as no layout.
    EXPECT_EQ(arena::readLayoutFile(folder / "missing.json").error, kSchema);
    EXPECT_EQ(arena::readLayoutFile(folder).error, kSchema);
    // /dev/zero has no end, so this finishes only if the reader bounds how much it reads.
    EXPECT_EQ(arena::readLayoutFile("/dev/zero").error, kSchema);

    // Oversized: a sparse file, refused before anything is read.
    const fs::path huge = write("huge.json", "{");
    // One byte over kMaxLayoutBytes is enough; resize_file extends the file without writing the
    // new bytes.
    fs::resize_file(huge, arena::kMaxLayoutBytes + 1);
    EXPECT_EQ(arena::readLayoutFile(huge).error, kSchema);
}

} // namespace

namespace {

TEST(LayoutWriter, WritesAnyKitAndTurnsPropSizes) {
    const arena::Params params{5, 30, 20, 0.5, 0.25};
    const std::vector<arena::Prop> props = arena::placeProps(params);
    // A copy of the kit writes exactly what build() writes.
    EXPECT_EQ(arena::writeLayoutDocument(params, arena::kit(), props), arena::build(params));

    // A one-asset kit shows the exact format: fixed header lines, one line per asset and per prop,
    // -0 kept as -0 and 1e-05 written with 17 significant digits.
    const std::vector<arena::Asset> assets = {
        {"crate", {1, 2, 3}, {{"box", "steel", {0, -0.0, 1e-05}, {1, 2, 3}}}},
    };
    // Fields are asset index, x, y, rotation and finish seed; ids come from the order. At rotation
    // 90 the size is written with its first two extents swapped, [2,1,3], and at 180 it is
    // unchanged.
    const std::vector<arena::Prop> placed = {{0, 1.5, 2.5, 90, 4294967295u}, {0, 3, 4, 180, 0}};
    EXPECT_EQ(arena::writeLayoutDocument(params, assets, placed),
              "{\n"
              "  \"schema_version\":2,\"generator_version\":\"2.0.0\",\"kit_version\":\"1.0.0\","
              "\"material_version\":\"2.0.0\",\n"
              "  \"units\":\"meters\",\"seed\":5,\n"
              "  \"parameters\":{\"width\":30,\"depth\":20,\"density\":0.5,\"wear\":0.25},\n"
              "  \"constraints\":{\"central_lane_width\":3,\"perimeter_clearance\":2,\"spawn_depth\":3.5},\n"
              "  \"assets\":[\n"
              "    {\"type\":\"crate\",\"size\":[1,2,3],\"parts\":[{\"shape\":\"box\",\"material\":\"steel\","
              "\"position\":[0,-0,1.0000000000000001e-05],\"size\":[1,2,3]}]}\n"
              "  ],\n"
              "  \"props\":[\n"
              "    {\"id\":0,\"type\":\"crate\",\"position\":[1.5,2.5,0],\"size\":[2,1,3],\"rotation\":90,"
              "\"finish_seed\":4294967295},\n"
              "    {\"id\":1,\"type\":\"crate\",\"position\":[3,4,0],\"size\":[1,2,3],\"rotation\":180,"
              "\"finish_seed\":0}\n"
              "  ]\n"
              "}\n");
    // A prop whose asset index is past the end of the kit throws out_of_range.
    EXPECT_THROW(arena::writeLayoutDocument(params, assets, {{1, 0, 0, 0, 0}}), std::out_of_range);
}

} // namespace
