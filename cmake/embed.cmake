# Writes the bytes of IN as a C++ array VAR into OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE ${OUT} "#include <cstddef>\nextern const unsigned char ${VAR}[];\nextern const std::size_t ${VAR}_size;\nalignas(16) const unsigned char ${VAR}[] = {${body} 0};\nconst std::size_t ${VAR}_size = ${size};\n")
