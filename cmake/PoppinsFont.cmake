# The window draws in Poppins, which Debian does not package. The npm package
# @expo-google-fonts/poppins ships the TTF files under the SIL Open Font License;
# they are fetched with npm at configure time, compiled into the plug-in, and the
# licence travels with the bundle. No font file is kept in the repository.
set(POPPINS_PACKAGE "@expo-google-fonts/poppins@0.4.1")
set(POPPINS_TARBALL "expo-google-fonts-poppins-0.4.1.tgz")
set(POPPINS_DIR "${CMAKE_BINARY_DIR}/poppins")
set(POPPINS_BOLD "${POPPINS_DIR}/package/700Bold/Poppins_700Bold.ttf")
set(POPPINS_REGULAR "${POPPINS_DIR}/package/400Regular/Poppins_400Regular.ttf")
set(POPPINS_LICENSE "${POPPINS_DIR}/package/LICENSE_FONT")

if(NOT EXISTS "${POPPINS_BOLD}" OR NOT EXISTS "${POPPINS_REGULAR}" OR NOT EXISTS "${POPPINS_LICENSE}")
    find_program(NPM_EXECUTABLE npm REQUIRED)
    file(MAKE_DIRECTORY "${POPPINS_DIR}")
    execute_process(COMMAND "${NPM_EXECUTABLE}" pack "${POPPINS_PACKAGE}" --silent
                    WORKING_DIRECTORY "${POPPINS_DIR}" RESULT_VARIABLE npm_result)
    if(NOT npm_result EQUAL 0 OR NOT EXISTS "${POPPINS_DIR}/${POPPINS_TARBALL}")
        message(FATAL_ERROR "Could not fetch ${POPPINS_PACKAGE} from the npm registry")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xzf "${POPPINS_TARBALL}"
                            package/700Bold/Poppins_700Bold.ttf package/400Regular/Poppins_400Regular.ttf package/LICENSE_FONT
                    WORKING_DIRECTORY "${POPPINS_DIR}")
endif()
