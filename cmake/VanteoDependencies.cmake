# Every third-party package of the stack, found once for the whole tree.

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Concurrent Svg PrintSupport DBus Xml Test)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)

set(CMAKE_AUTOMOC OFF)

# PDF libraries: poppler (text, boxes, rendering) and qpdf (object model, page edits, writing).
# Only src/platform/pdf/ includes their headers.
pkg_check_modules(POPPLER_QT6 REQUIRED IMPORTED_TARGET poppler-qt6)
find_package(qpdf REQUIRED)

# The export's spreadsheets (libxlsxwriter) and archives (libzip); only src/export/ includes them.
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# Scripts run in JavaScriptCore (its C API; needs GLib, not GTK); text recognition with Tesseract.
pkg_check_modules(JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)

# The allocator of every program: glibc's makes a thread that frees what another allocated wait
# for that thread's arena, and merges its small free blocks each time a larger one is asked for,
# which costs a sync applying tens of thousands of records a fifth of its time. mimalloc keeps a
# heap per thread and takes blocks freed elsewhere back without a wait. The sanitizer and fuzzing
# builds keep the sanitizer's own allocator.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Sanitize" AND NOT VANTEO_FUZZ)
  find_package(mimalloc 2.0 REQUIRED)
  link_libraries(mimalloc)
endif()
