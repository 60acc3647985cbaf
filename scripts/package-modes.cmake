# Run by cpack between staging the install tree and building the package from it: the staged
# entries get the modes a package ships with, whatever umask the builder has. u+rwX,go=rX:
# directories and files someone may execute 0755, every other file 0644.
execute_process(COMMAND chmod -R u+rwX,go=rX "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "package-modes: chmod of ${CPACK_TEMPORARY_INSTALL_DIRECTORY} failed")
endif()
