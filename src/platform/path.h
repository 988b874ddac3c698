// Local file paths: the separator this OS writes between folder names.
#pragma once

namespace hx {

char PathSeparator();

}  // namespace hx
