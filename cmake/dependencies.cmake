# All libraries come from Debian's packages (scripts/install-deps.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
# ICU: letter case of names and paths by the Unicode rules, not the locale.
find_package(ICU REQUIRED COMPONENTS uc)

# QPDF: without this define every QPDF header warns about PointerHolder.
find_package(qpdf REQUIRED)
add_library(quillmark_qpdf INTERFACE)
target_link_libraries(quillmark_qpdf INTERFACE qpdf::libqpdf)
target_compile_definitions(quillmark_qpdf INTERFACE POINTERHOLDER_TRANSITION=4)

# cpp-httplib: its pkg-config flags carry the feature macros the shared library was built with.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# MuPDF ships static archives only; link them with their own dependencies.
pkg_check_modules(MUPDF REQUIRED IMPORTED_TARGET GLOBAL mupdf)
execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs mupdf
                OUTPUT_VARIABLE MUPDF_STATIC_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(MUPDF_STATIC_LIBS UNIX_COMMAND "${MUPDF_STATIC_LIBS}")
add_library(quillmark_mupdf INTERFACE)
target_include_directories(quillmark_mupdf SYSTEM INTERFACE ${MUPDF_INCLUDE_DIRS})
target_link_libraries(quillmark_mupdf INTERFACE ${MUPDF_STATIC_LIBS} -lharfbuzz)

# libharu has no pkg-config file.
find_library(HPDF_LIBRARY hpdf REQUIRED)
find_path(HPDF_INCLUDE_DIR hpdf.h REQUIRED)
add_library(quillmark_hpdf INTERFACE)
target_include_directories(quillmark_hpdf SYSTEM INTERFACE ${HPDF_INCLUDE_DIR})
target_link_libraries(quillmark_hpdf INTERFACE ${HPDF_LIBRARY})

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)

# tcmalloc: the allocator of every program built here except under the sanitizers (which
# bring their own). QPDF makes and frees an object for every dictionary, array and number it
# reads, and on tcmalloc a report build takes about two thirds of the time it takes on glibc's
# heap.
# The programs never call it by name, so it is linked even where the linker drops unused
# libraries.
add_library(quillmark_allocator INTERFACE)
if(NOT QUILLMARK_SANITIZE)
  pkg_check_modules(TCMALLOC REQUIRED IMPORTED_TARGET libtcmalloc_minimal)
  target_link_libraries(quillmark_allocator INTERFACE "-Wl,--push-state,--no-as-needed" PkgConfig::TCMALLOC
                        "-Wl,--pop-state")
  target_compile_definitions(quillmark_allocator INTERFACE QUILLMARK_TCMALLOC=1)
endif()

# QPDF 11.3's JSON.hh defines JSON_array, which holds a std::vector<JSON>, inside JSON while
# JSON is still incomplete; clang in C++20 (constexpr vector destructor) rejects that, gcc
# does not. QPDF 11.4 moved the definition after the class. Under clang, a copy of the
# installed header with that one move made is put ahead of the system headers; the layout
# of every type is unchanged.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  get_target_property(qpdf_include_dirs qpdf::libqpdf INTERFACE_INCLUDE_DIRECTORIES)
  find_file(QPDF_JSON_HEADER qpdf/JSON.hh HINTS ${qpdf_include_dirs} REQUIRED)
  file(READ ${QPDF_JSON_HEADER} json_header)
  set(inner_array "    struct JSON_array: public JSON_value
    {
        JSON_array() :
            JSON_value(vt_array)
        {
        }
        virtual ~JSON_array() = default;
        virtual void write(Pipeline*, size_t depth) const;
        std::vector<JSON> elements;
    };
")
  string(FIND "${json_header}" "${inner_array}" inner_at)
  if(NOT inner_at EQUAL -1)
    string(REPLACE "${inner_array}" "    struct JSON_array;\n" json_header "${json_header}")
    string(FIND "${json_header}" "\n};\n" class_end)
    math(EXPR class_end "${class_end} + 4")
    string(SUBSTRING "${json_header}" 0 ${class_end} json_head)
    string(SUBSTRING "${json_header}" ${class_end} -1 json_tail)
    string(REPLACE "    struct JSON_array: public JSON_value" "struct JSON::JSON_array: public JSON::JSON_value"
           outer_array "${inner_array}")
    file(WRITE ${CMAKE_BINARY_DIR}/qpdf-clang/qpdf/JSON.hh "${json_head}\n${outer_array}${json_tail}")
    target_include_directories(quillmark_qpdf SYSTEM BEFORE INTERFACE ${CMAKE_BINARY_DIR}/qpdf-clang)
  endif()
endif()
