// The TLS directory's callback list. A malformed directory is no reason to
// refuse a file (the loader would run what it can), so this reads what lies
// inside the image and stops there.
#include "host/pe/image_impl.h"

namespace pe {

namespace {
constexpr std::uint32_t tls_directory_size = 24, callbacks_field = 12;
constexpr std::size_t max_tls_callbacks = 64;
}  // namespace

void parse_tls(ImageData& img) {
  const DataDirectory d = img.directories[dir_tls];
  if (!d.present()) return;
  const VirtualView view = img.view();
  const auto inside = [&](std::uint64_t rva, std::uint64_t n) { return rva + n <= img.image_size; };
  if (!inside(d.rva, tls_directory_size)) return;
  const std::uint32_t list_va = view.u32(std::uint64_t{d.rva} + callbacks_field, "TLS directory");
  if (list_va < img.preferred_base) return;
  for (std::uint64_t at = list_va - img.preferred_base; inside(at, 4) && img.tls_callbacks.size() < max_tls_callbacks;
       at += 4) {
    const std::uint32_t callback = view.u32(at, "TLS callback list");
    if (callback == 0) break;
    img.tls_callbacks.push_back(callback);
  }
}

}  // namespace pe
