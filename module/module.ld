/* Section layout of the gauge module: three sections, so that the headers
   fit one 512-byte file block and no section pads more than its last block.

     .text  code and constants            read, execute
     .data  the records the host fills     read, write
     .rsrc  resources, export directory,   read only
            base relocations

   The toolchain's default script gives the export directory and the base
   relocations sections of their own (two more file blocks and a second
   header block) and adds an empty import directory and constructor lists,
   which a module with no runtime and no imports does not need. The linker
   fills the header's data directories only from sections of those names, so
   the symbols below mark where the three tables lie, and the build moves the
   export directory and base relocations in among the resources and writes
   the directories (place_directories.py).

   .data ends with a record whose last words are zero (.data_tail): the build
   leaves that run of zeros to the loader, which zero-fills a section beyond
   its file data, so the records take one file block fewer. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*)) *(.rdata.*)
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data) *(SORT(.data$*)) *(.data.*)
    *(.bss) *(.bss.*) *(COMMON)
    *(.data_tail)
  }
  /DISCARD/ :
  {
    *(.drectve) *(.note.GNU-stack) *(.comment) *(.eh_frame*) *(.debug*)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    __resources_start__ = .;
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
    __resources_end__ = .;
    __export_directory_start__ = .;
    *(.edata)
    __export_directory_end__ = .;
    __base_relocations_start__ = .;
    *(.reloc)
    __base_relocations_end__ = .;
  }
}
