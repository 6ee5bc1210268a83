/*
 * Builds the preview's one-line summary from a layout document, reading width and depth from its
 * parameters object and counting the entries of its props array.
 */
#include "editor/layout_summary.h"

#include "editor/c_format.h"
#include "generator/json_read.h"

namespace arena {

QString layoutSummary(const nlohmann::json& layout) {
    const nlohmann::json* parameters = layoutMember(layout, "parameters");
    // Without a parameters object both sizes are 0, so the line reads 0 m² and 0 × 0 m.
    const double width = parameters ? layoutNumber(*parameters, "width") : 0;
    const double depth = parameters ? layoutNumber(*parameters, "depth") : 0;
    const nlohmann::json* props = layoutMember(layout, "props");
    const unsigned long modules = props && props->is_array() ? props->size() : 0;
    return cFormat("%.0f m²     /     %.0f × %.0f m     /     %lu modules", width * depth, width, depth,
                   modules);
}

} // namespace arena
