#include "assembly/title_config.h"

#include <algorithm>

namespace quillmark::assembly {

// Zero stands for "not set": 0 gives 100, while 5 gives 10 and 900 gives 500.
int logo_scale_percent(int logo_size) { return logo_size == 0 ? 100 : std::clamp(logo_size, 10, 500); }
// Here too 0 means full opacity; a result of 0 comes only from a negative input.
int logo_opacity_percent(int logo_opacity) {
  return logo_opacity == 0 ? 100 : std::clamp(logo_opacity, 0, 100);
}

}  // namespace quillmark::assembly
