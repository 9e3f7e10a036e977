/* Resource numbers of the gauge's pictures and version block. Read by the
   resource compiler and by the element records, so it stays plain C. */
#ifndef QUARN_RESOURCE_IDS_H
#define QUARN_RESOURCE_IDS_H
#define FACE_BITMAP 4096
#define MAIN_NEEDLE_BITMAP 8192
#define SUBDIAL_NEEDLE_BITMAP 8195
#define VERSION_BLOCK 1
#endif
