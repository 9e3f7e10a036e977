/* A gauge module as another maker might write it: the dial face, one needle
   on host variable 135 that reads raw x factor / divisor, and routines that
   set the gauge up the way its maker chose. Built four ways:
     -DPLAIN                  factor and divisor are 1 from the start: what the
                              others must read like, in every command;
     -DFACTOR_IN_INSTALL      factor is 1 from install to kill and 0 outside,
                              so a reading taken before install is 0;
     -DDIVISOR_IN_INITIALIZE  divisor is 1 from initialize to kill and 0
                              outside, so a reading outside is not finite;
     -DFAULTS_IN_VALUE        the value routine reads through a table pointer
                              that nothing sets. */
#include <stdint.h>

#include "../../fixture_records.h"

#pragma pack(push, 4)
struct Linkage {
  uint32_t id;
  Routine init, deinit;
  uint32_t zero[3];
  const struct Header* gauges[2];
};
#pragma pack(pop)

/* Volatile: every build does the same arithmetic, whatever it knows of them. */
#if defined(FACTOR_IN_INSTALL)
static volatile double factor = 0, divisor = 1;
#elif defined(DIVISOR_IN_INITIALIZE)
static volatile double factor = 1, divisor = 0;
#else
static volatile double factor = 1, divisor = 1;
#endif
#ifdef FAULTS_IN_VALUE
static const double* volatile table;
#endif

int __stdcall DllEntry(void* module, uint32_t reason, void* reserved) {
  (void)module, (void)reason, (void)reserved;
  return 1;
}

static void __stdcall nothing(void) {}
static void __stdcall nothing_with_value(uint32_t value) { (void)value; }

static void __stdcall install(uint32_t value) {
  (void)value;
#ifdef FACTOR_IN_INSTALL
  factor = 1;
#endif
}

static void __stdcall initialize(void) {
#ifdef DIVISOR_IN_INITIALIZE
  divisor = 1;
#endif
}

static void __stdcall kill(void) {
#ifdef FACTOR_IN_INSTALL
  factor = 0;
#endif
#ifdef DIVISOR_IN_INITIALIZE
  divisor = 0;
#endif
}

static double __stdcall reading(const struct Variable* source) {
#ifdef FAULTS_IN_VALUE
  return source->value * table[2];
#else
  return source->value * factor / divisor;
#endif
}

static const struct Header header;
static const struct ScalePoint scale[] = {
    {{141, 262}, 0, 0}, {{23, 160}, 30, 0}, {{104, 26}, 60, 0}, {{257, 141}, 100, 0}, {{255, 177}, 106, 0}};
static struct Needle needle = {{1, 8192, {142, 141}, {0, 0}, {0, 6}, &header, 0, 0, 0, 0x4003, 0, 0},
                               {135, {0, 0}, 0, {0, 0}},
                               reading,
                               {0, 0, 0},
                               {142, 21},
                               scale,
                               5,
                               {0}};
static struct Element* const children[] = {&needle.e, 0};
static struct Picture face = {{0, 4096, {0, 0}, {0, 0}, {0, 0}, &header, 0, children, 0, 0x4001, 0, 0}, {0}};
static struct Element* const elements[] = {&face.e, 0};
static const struct Header header = {
    610, "lifecycle", elements, nothing, install, initialize, nothing, nothing_with_value, nothing, kill, 0, 283, {0}};

uint32_t ImportTable[4] = {15, 0, 0, 0};
struct Linkage Linkage = {0x13, nothing, nothing, {0, 0, 0}, {&header, 0}};
