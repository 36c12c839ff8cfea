# Fails when libaddsystem.so exports a mangled name or misses one of its
# plain entry points.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  if(name MATCHES "^_Z")
    message(FATAL_ERROR "mangled export: ${name}")
  endif()
endforeach()
foreach(name addsystem cnt1entd bqbld00 initAgentInfoStruct getCmdLineArgs getCmdLineArgsArray
        appendProductTypesQuery doesEntityExist setProductTypeCase deleteValuesArray
        setupStandardAgentDeployQuery setStandardAgentDeployRequestString setupZarnAgentDeployQuery
        processDeployAgentQueryResponse displayUnindentedMessage displayOneParamMessage
        displayTwoParamMessage displayThreeParamMessage displayDeploymentErrorMessage
        encryptString decryptString createDeployTableQuery setupGetNodeHostnameQuery
        setupGetManagedSystemInfoQuery setupGetAgentManagedSystemInfoQuery
        setupGetSystemsManagedByAgent getHostnameFromHostaddrResponse processGetNodeHostnameQuery
        processGetManagedSystemInfoQuery isManagedSystemOnline processGetManagedOSInfoQuery
        processGetAgentManagedSystemInfoQuery processGetSystemsManagedByAgent confirmCommandExection
        m_currentQueryType m_currentAgentInfo m_paramList m_paramCount m_paramListIndex m_systemIsZA)
  if(NOT symbols MATCHES " ${name}\n")
    message(FATAL_ERROR "missing export: ${name}")
  endif()
endforeach()
message(STATUS "exports are plain")
