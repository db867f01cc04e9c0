#pragma once
// The shell's fixed scripts, styles and markup, compiled in from the files
// in src/ui/assets/ (see src/ui/CMakeLists.txt). Each is one constant, used
// in exactly one place of the page.

#include <string_view>

namespace zorv::ui_assets {

extern const std::string_view kShellCss;        // the shell stylesheet (head)
extern const std::string_view kShellJs;         // the shell's inline script, after BASE_PATH
extern const std::string_view kPageActionsJs;   // the controls of a page's own markup
extern const std::string_view kSidebarStateJs;  // the sidebar's first state, atop the body
extern const std::string_view kStatusDotCss;    // the connection status dot
extern const std::string_view kStatusDotJs;
extern const std::string_view kToolBlocksHtml;  // debug, editor, link and chat blocks
extern const std::string_view kSourceEditorJs;  // defines openSourceEditor
extern const std::string_view kLinkSelectorJs;  // defines openLinkSelector
extern const std::string_view kChatDebugJs;     // chat panel and debug window
extern const std::string_view kCommentsJs;      // a detail page's comments section
extern const std::string_view kTaskFiltersJs;   // the task list's filters

}  // namespace zorv::ui_assets
