# Draws the icon at the given sizes and writes a C++ source that holds the PNGs as byte arrays,
# for app/window_icon.h's icon_images().
#   cmake -DSVG=<icon.svg> -DRSVG_CONVERT=<rsvg-convert> -DSIZES=<n;n;...> -DOUTPUT=<file.cpp> -P embed_pngs.cmake
set(arrays "")
set(entries "")
foreach(size IN LISTS SIZES)
  set(png "${OUTPUT}.${size}.png")
  execute_process(COMMAND "${RSVG_CONVERT}" --width=${size} --height=${size} --output=${png} "${SVG}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "rsvg-convert could not draw ${SVG} at ${size} pixels")
  endif()
  file(READ "${png}" hex HEX)
  file(REMOVE "${png}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char PNG_${size}[] = {\n    ${bytes}\n};\n")
  string(APPEND entries "    {${size}, PNG_${size}, sizeof PNG_${size}},\n")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made at build time from packaging/icon/tessaline.svg (packaging/icon/embed_pngs.cmake).

#include \"app/window_icon.h\"

namespace tessaline {

namespace {

${arrays}
const IconImage IMAGES[] = {
${entries}};

}  // namespace

std::span<const IconImage> icon_images() { return IMAGES; }

}  // namespace tessaline
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
