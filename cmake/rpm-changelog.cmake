# orvinta_rpm_changelog(DEBIAN RPM): writes the Debian changelog DEBIAN in the RPM's form to RPM,
# newest entry first as there:
#   * Tue Dec 22 2026 The orvinta developers <developers@orvinta.example> - 1.03-1
#   - First packaged release: ...
function(orvinta_rpm_changelog debian rpm)
  file(READ ${debian} text)
  # One list item a line; a semicolon of the text must not split one.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(out "")
  set(body "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([^)]+)\\)")
      set(version ${CMAKE_MATCH_1})
    elseif(line MATCHES "^  \\* (.*)$")
      string(APPEND body "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)$")
      string(APPEND body "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.*>)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
      string(APPEND out "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5}"
                        " ${CMAKE_MATCH_1} - ${version}-1\n${body}\n")
      set(body "")
    endif()
  endforeach()
  string(REPLACE "<semicolon>" ";" out "${out}")
  string(STRIP "${out}" out)
  file(WRITE ${rpm} "${out}\n")
endfunction()
