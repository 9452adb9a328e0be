# cmake -DPEM=root.pem -DSORTIE=ancre_racine.h -P ancre.cmake
# Writes the root certificate as a C++ constant: the anchor is fixed at build time.
file(READ "${PEM}" contenu)
string(FIND "${contenu}" "-----BEGIN CERTIFICATE-----" debut)
if(debut EQUAL -1 OR contenu MATCHES "\\)ancre\"")
  message(FATAL_ERROR "${PEM} holds no PEM certificate")
endif()
file(WRITE "${SORTIE}.tmp"
"#pragma once\n// Generated from the build's development root certificate; do not edit.\n\nnamespace Signature {\ninline constexpr char ancreRacinePem[] = R\"ancre(${contenu})ancre\";\n}\n")
file(RENAME "${SORTIE}.tmp" "${SORTIE}")
