// The resource tree: type, then number, then language, then a data entry.
// Named entries (no number) are skipped. The walk reads each table once (a
// loop or a table reached twice ends it), at a fixed depth, and at most
// max_resource_directory_bytes of tables and data entries: what it cannot
// list becomes a problem line, and the resources listed are whole.
#include <algorithm>
#include <set>
#include <tuple>

#include "host/pe/hex.h"
#include "host/pe/image_impl.h"

namespace pe {
namespace {

constexpr std::uint32_t table_header_size = 16, entry_size = 8, data_entry_size = 16;
constexpr std::uint32_t subdirectory_flag = 0x80000000u, name_flag = 0x80000000u;
constexpr int levels = 3;  // type, id, language
// Problem lines kept word for word; the rest are counted on one more line.
constexpr std::size_t problems_kept = 64;

const char* const level_names[levels] = {"type", "id", "language"};

// Data that lies wholly in zero fill is viewed here: untouched zero pages,
// which the system maps without clearing anything. Not const, so that it
// lies in .bss rather than taking 16 MiB of the executable; never written.
alignas(4096) std::uint8_t zero_fill[max_image_size];

bool key_less(const ResourceKey& a, const ResourceKey& b) {
  return std::tie(a.type, a.id, a.language) < std::tie(b.type, b.id, b.language);
}

std::string key_text(const std::uint32_t key[levels], int known) {
  std::string out;
  for (int i = 0; i < known; ++i) {
    if (i) out += '/';
    out += std::to_string(key[i]);
  }
  return out;
}

// Ends the walk: the directory past this point is not read.
struct WalkEnds {};

class TreeWalk {
 public:
  TreeWalk(ImageData& img, DataDirectory d) : img_(img), v_(img.view()), dir_(d) {}

  void run() {
    std::uint32_t key[levels] = {};
    try {
      table(0, 0, key);
    } catch (const WalkEnds&) {
    }
    if (dropped_)
      img_.resource_problems.push_back("resource directory: " + std::to_string(dropped_) + " more problems");
  }

 private:
  void table(std::uint32_t offset, int level, std::uint32_t key[levels]) {
    if (!fits(offset, table_header_size)) {
      problem("resource table at offset " + hex(offset) + " runs past the resource directory size " + hex(dir_.size));
      return;
    }
    if (!visited_.insert(offset).second) {
      problem("resource directory loop: table at offset " + hex(offset) + " is reached twice; the walk stops there");
      throw WalkEnds{};
    }
    const std::uint32_t named = v_.u16(dir_.rva + std::uint64_t{offset} + 12, "resource table");
    const std::uint32_t numbered = v_.u16(dir_.rva + std::uint64_t{offset} + 14, "resource table");
    const std::uint32_t count = named + numbered;
    const std::uint64_t first = std::uint64_t{offset} + table_header_size;
    if (!fits(first, std::uint64_t{count} * entry_size)) {
      problem("resource table at offset " + hex(offset) + " lists " + std::to_string(count) +
              " entries, which run past the resource directory size " + hex(dir_.size));
      return;
    }
    spend(table_header_size + std::uint64_t{count} * entry_size, offset);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t at = dir_.rva + first + std::uint64_t{i} * entry_size;
      const std::uint32_t id = v_.u32(at, "resource entry");
      const std::uint32_t target = v_.u32(at + 4, "resource entry");
      if (id & name_flag) continue;
      key[level] = id;
      const bool is_table = target & subdirectory_flag;
      const std::uint32_t target_offset = target & ~subdirectory_flag;
      if (is_table != (level + 1 < levels))
        problem("resource " + std::string(level_names[level]) + " entry " + key_text(key, level + 1) + " at offset " +
                hex(at - dir_.rva) +
                (is_table ? " leads to a table below the language level" : " leads to data above the language level"));
      else if (is_table)
        table(target_offset, level + 1, key);
      else
        data(target_offset, key);
    }
  }

  bool fits(std::uint64_t offset, std::uint64_t n) const { return offset + n <= dir_.size; }

  // Counts bytes of the directory read; past the budget the walk ends.
  void spend(std::uint64_t n, std::uint32_t offset) {
    walked_ += n;
    if (walked_ <= max_resource_directory_bytes) return;
    problem("resource directory passes the budget of " + std::to_string(max_resource_directory_bytes) +
            " bytes walked at offset " + hex(offset) + "; the resources past it are not listed");
    throw WalkEnds{};
  }

  void problem(std::string line) {
    if (img_.resource_problems.size() < problems_kept)
      img_.resource_problems.push_back(std::move(line));
    else
      ++dropped_;
  }

  void data(std::uint32_t offset, const std::uint32_t key[levels]) {
    if (!fits(offset, data_entry_size)) {
      problem("resource " + key_text(key, levels) + ": data entry at offset " + hex(offset) +
              " runs past the resource directory size " + hex(dir_.size) + "; its size cannot be read");
      return;
    }
    spend(data_entry_size, offset);
    const std::uint32_t rva = v_.u32(dir_.rva + std::uint64_t{offset}, "resource data entry");
    const std::uint32_t size = v_.u32(dir_.rva + std::uint64_t{offset} + 4, "resource data entry");
    if (std::uint64_t{rva} + size > img_.image_size) {
      problem("resource " + key_text(key, levels) + ": data at RVA " + hex(rva) + " size " + hex(size) +
              " runs past SizeOfImage " + hex(img_.image_size));
      return;
    }
    img_.resources.push_back({{key[0], key[1], key[2]}, rva, size});
  }

  ImageData& img_;
  VirtualView v_;
  DataDirectory dir_;
  std::set<std::uint32_t> visited_;
  std::uint64_t walked_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace

void parse_resources(ImageData& img) {
  const DataDirectory d = checked_directory(img, dir_resource, "resource");
  if (!d.present()) return;
  TreeWalk(img, d).run();
  const VirtualView v = img.view();
  bool in_file = true;
  for (const ResourceEntry& r : img.resources) {
    img.resource_keys.push_back(r.key);
    in_file = in_file && (v.file_bytes(r.data_rva, r.data_size) || v.all_zero_fill(r.data_rva, r.data_size));
  }
  if (!in_file) {
    img.laid_out.assign(img.image_size, 0);
    v.lay_out(img.laid_out.data());
  }
  // Lookups by key stay fast with tens of thousands of entries; the first
  // of equal keys in directory order wins, as a linear search would find it.
  img.resources_by_key.resize(img.resources.size());
  for (std::uint32_t i = 0; i < img.resources_by_key.size(); ++i) img.resources_by_key[i] = i;
  const auto by_key = [&](std::uint32_t a, std::uint32_t b) {
    return key_less(img.resources[a].key, img.resources[b].key);
  };
  // A well-formed directory is sorted already.
  if (!std::is_sorted(img.resources_by_key.begin(), img.resources_by_key.end(), by_key))
    std::stable_sort(img.resources_by_key.begin(), img.resources_by_key.end(), by_key);
}

namespace {
const ResourceEntry* find(const ImageData& img, std::uint32_t type, std::uint32_t id, std::uint32_t language) {
  const ResourceKey key{type, id, language};
  const auto it =
      std::lower_bound(img.resources_by_key.begin(), img.resources_by_key.end(), key,
                       [&](std::uint32_t i, const ResourceKey& k) { return key_less(img.resources[i].key, k); });
  if (it == img.resources_by_key.end() || key_less(key, img.resources[*it].key)) return nullptr;
  return &img.resources[*it];
}
}  // namespace

std::optional<std::uint32_t> Image::resource_size(std::uint32_t type, std::uint32_t id, std::uint32_t language) const {
  const ResourceEntry* r = find(*impl_, type, id, language);
  if (!r) return std::nullopt;
  return r->data_size;
}

std::optional<std::span<const std::uint8_t>> Image::resource(std::uint32_t type, std::uint32_t id,
                                                             std::uint32_t language, std::uint32_t most) const {
  const ResourceEntry* r = find(*impl_, type, id, language);
  if (!r) return std::nullopt;
  const std::uint32_t size = std::min(r->data_size, most);
  if (size > max_resource_bytes_read - resource_bytes_read_)
    throw Error("resource " + std::to_string(type) + "/" + std::to_string(id) + "/" + std::to_string(language) + " (" +
                    std::to_string(size) + " bytes) would pass the budget of " +
                    std::to_string(max_resource_bytes_read) + " resource bytes read",
                error_code::resource_bytes);
  resource_bytes_read_ += size;
  const VirtualView v = impl_->view();
  const std::uint8_t* data = v.file_bytes(r->data_rva, size);
  if (!data && v.all_zero_fill(r->data_rva, size)) data = zero_fill;
  if (!data) data = impl_->laid_out.data() + r->data_rva;
  return std::span<const std::uint8_t>(data, size);
}

const std::vector<std::string>& Image::resource_problems() const { return impl_->resource_problems; }

}  // namespace pe
