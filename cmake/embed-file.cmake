# cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DSYMBOL=NAME -P embed-file.cmake
# Writes a C++ source defining vb::NAME (the file's bytes, NUL-terminated)
# and vb::NAMESize (their number).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\nnamespace vb {\n\n"
     "extern const char ${SYMBOL}[];\nextern const size_t ${SYMBOL}Size;\n"
     "const char ${SYMBOL}[] = {\n  ${bytes}'\\0'};\nconst size_t ${SYMBOL}Size = ${size};\n\n}  // namespace vb\n")
