/* The records of a gauge module as a gauge maker lays them out in C or C++,
   shared by the tests' own gauge modules: each adds its Linkage (with as
   many gauge slots as it needs), its elements and its routines. */
#ifndef FIXTURE_RECORDS_H
#define FIXTURE_RECORDS_H
#include <stdint.h>

typedef void(__stdcall* Routine)(void);
typedef void(__stdcall* RoutineWithValue)(uint32_t);

#pragma pack(push, 4)
struct Point {
  int32_t x, y;
};
struct Variable {
  uint32_t id, host[2];
  double value;
  uint32_t tail[2];
};
struct Header;
struct Element {
  uint32_t kind, resource;
  struct Point position, zero_point, pivot;
  const struct Header* owner;
  uint32_t zero_36;
  struct Element* const* children;
  const void* failures;
  uint32_t flags, zero_52, zero_56;
};
struct Header {
  uint32_t version;
  const char* name;
  struct Element* const* elements;
  Routine query;
  RoutineWithValue install;
  Routine initialize, update;
  RoutineWithValue generate;
  Routine draw, kill;
  uint32_t zero, size, tail[10];
};
struct Picture {
  struct Element e;
  uint32_t host[5];
};
struct ScalePoint {
  struct Point point;
  double reading, host;
};
struct Needle {
  struct Element e;
  struct Variable source;
  double(__stdcall* value)(const struct Variable*);
  uint32_t zero[3];
  struct Point second_point;
  const struct ScalePoint* scale;
  uint32_t scale_entries, tail[26];
};
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(Header) == 88 && sizeof(Picture) == 80, "record sizes");
static_assert(sizeof(Needle) == 224 && sizeof(ScalePoint) == 24, "record sizes");
#else
_Static_assert(sizeof(struct Header) == 88 && sizeof(struct Picture) == 80, "record sizes");
_Static_assert(sizeof(struct Needle) == 224 && sizeof(struct ScalePoint) == 24, "record sizes");
#endif

#endif
