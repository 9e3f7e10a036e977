/* A module of two gauges on host variables other than 135, as another maker
   might write it: "oil_temp" has one needle on variable 42 that reads the
   raw value (0 to 150 on its scale); "fuel_flow" has one needle on variable
   43 that reads a tenth of it (0 to 100) and a vernier on the same variable
   that reads the raw value's last digits (0 to 10, once round for every 10). */
#include <stdint.h>

#include "../../fixture_records.h"

#pragma pack(push, 4)
struct Linkage {
  uint32_t id;
  Routine init, deinit;
  uint32_t zero[3];
  const struct Header* gauges[3];
};
#pragma pack(pop)

int __stdcall DllEntry(void* module, uint32_t reason, void* reserved) {
  (void)module, (void)reason, (void)reserved;
  return 1;
}

static void __stdcall nothing(void) {}
static void __stdcall nothing_with_value(uint32_t value) { (void)value; }

static double __stdcall as_is(const struct Variable* source) { return source->value; }
static double __stdcall tenth(const struct Variable* source) { return source->value / 10; }
static double __stdcall last_digits(const struct Variable* source) {
  const double v = source->value;
  if (!(v > -1e9 && v < 1e9)) return 0;
  return v - 10 * (double)(int)(v / 10);
}

#define NEEDLE(header, variable, routine, scale)                                                               \
  {{1, 8192, {142, 141}, {0, 0}, {0, 6}, &header, 0, 0, 0, 0x4003, 0, 0}, {variable, {0, 0}, 0, {0, 0}}, routine, \
   {0, 0, 0}, {142, 21}, scale, 4, {0}}

static const struct Header oil, fuel;
static const struct ScalePoint degrees_c[] = {{{141, 262}, 0, 0}, {{23, 160}, 45, 0}, {{104, 26}, 90, 0}, {{257, 141}, 150, 0}};
static const struct ScalePoint percent[] = {{{141, 262}, 0, 0}, {{23, 160}, 30, 0}, {{104, 26}, 60, 0}, {{257, 141}, 100, 0}};
static const struct ScalePoint digits[] = {{{141, 262}, 0, 0}, {{23, 160}, 3, 0}, {{104, 26}, 6, 0}, {{257, 141}, 10, 0}};

static struct Needle oil_needle = NEEDLE(oil, 42, as_is, degrees_c);
static struct Element* const oil_children[] = {&oil_needle.e, 0};
static struct Picture oil_face = {{0, 4096, {0, 0}, {0, 0}, {0, 0}, &oil, 0, oil_children, 0, 0x4001, 0, 0}, {0}};
static struct Element* const oil_elements[] = {&oil_face.e, 0};
static const struct Header oil = {610, "oil_temp", oil_elements, nothing, nothing_with_value, nothing, nothing,
                                  nothing_with_value, nothing, nothing, 0, 283, {0}};

static struct Needle fuel_vernier = NEEDLE(fuel, 43, last_digits, digits);
static struct Needle fuel_needle = NEEDLE(fuel, 43, tenth, percent);
static struct Element* const fuel_children[] = {&fuel_vernier.e, &fuel_needle.e, 0};
static struct Picture fuel_face = {{0, 4096, {0, 0}, {0, 0}, {0, 0}, &fuel, 0, fuel_children, 0, 0x4001, 0, 0}, {0}};
static struct Element* const fuel_elements[] = {&fuel_face.e, 0};
static const struct Header fuel = {610, "fuel_flow", fuel_elements, nothing, nothing_with_value, nothing, nothing,
                                   nothing_with_value, nothing, nothing, 0, 283, {0}};

uint32_t ImportTable[4] = {15, 0, 0, 0};
struct Linkage Linkage = {0x13, nothing, nothing, {0, 0, 0}, {&oil, &fuel, 0}};
