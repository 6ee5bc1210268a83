// Feeds arbitrary text to the layout reader. An accepted document must stay accepted, unchanged,
// after being written back out compactly and pretty-printed, as saved versions are.
#include "generator/json_read.h"
#include "generator/layout_document.h"
#include "generator/seed_text.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The lenient text readings take any bytes.
    (void)arena::leadingNumber(text);
    (void)arena::leadingInteger(text);
    (void)arena::parseSeedText(text);

    const arena::LayoutRead read = arena::readLayoutText(text);
    if (!read.ok()) {
        if (!read.document.is_null()) {
            std::abort();
        }
        return 0;
    }
    for (const int indent : {-1, 2}) {
        const arena::LayoutRead again = arena::readLayoutText(read.document.dump(indent));
        if (!again.ok() || again.document != read.document) {
            std::abort();
        }
    }
    for (const auto& [key, value] : read.document.items()) {
        (void)arena::layoutNumber(value);
        (void)arena::layoutSeed(value);
    }
    return 0;
}
