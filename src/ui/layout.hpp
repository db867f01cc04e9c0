#pragma once
// The common page shell around every HTML page but the login page: head with
// the style sheets, sidebar, top bar with the tenant switcher and search,
// the tool blocks (debug, source editor, link selector, chat), the loading
// overlay, the shared scripts and the connection status dot.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorv {

struct BuiltInContext {
    std::string_view key;
    std::string_view display_name;
    std::string_view icon;  // Bootstrap Icons class of its switcher entry
};

// Larkmoor, Pembry, Coldane: the switcher's entries, in this order.
std::span<const BuiltInContext> built_in_contexts();

// The display name of a built-in key (exact comparison); any other key as is.
std::string_view context_display_name(std::string_view key);

// The whole page. `content` is the page body, written unescaped; every
// other text is escaped. Detail pages pass their plural record word and sid
// as `entity_type` and `entity_id` (which show the chat and debug buttons);
// other pages pass neither. Every link begins with `base_path`. Every
// script element carries `script_nonce`, the nonce the answer's policy names
// (RequestContext::script_nonce); `content` holds no script: what a page's
// controls do, the shell's scripts attach by their data attributes.
std::string render_layout(std::string_view title, std::string_view user_name,
                          std::string_view content, std::string_view context,
                          std::optional<std::string_view> entity_type,
                          std::optional<std::string_view> entity_id, std::string_view base_path,
                          std::string_view script_nonce);

// The same shell in two halves, before and after the body, for a page that
// writes a large body straight into one block with them:
// render_layout(..., content, ...) == head + content + tail.
struct LayoutHalves {
    std::string head;
    std::string tail;
};
LayoutHalves render_layout_halves(std::string_view title, std::string_view user_name,
                                  std::string_view context,
                                  std::optional<std::string_view> entity_type,
                                  std::optional<std::string_view> entity_id,
                                  std::string_view base_path, std::string_view script_nonce);

}  // namespace zorv
