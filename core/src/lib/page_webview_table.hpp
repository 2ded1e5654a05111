// The labels of the web views that show outside pages in page blocks: a
// person's gesture inside one of them may let that page save a download.
#pragma once

#include <string>

namespace sorvin {

void page_webview_add(const std::string& label);
void page_webview_remove(const std::string& label);
bool page_webview_known(const std::string& label);

}  // namespace sorvin
