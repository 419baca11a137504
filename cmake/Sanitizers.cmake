# `./dravix sanitize` builds the suite in folders of its own with AddressSanitizer and
# UndefinedBehaviorSanitizer ("address") or with ThreadSanitizer ("thread").
set(DRAVIX_SANITIZE "" CACHE STRING "Sanitizers for the whole build: address (with undefined) or thread")
if(DRAVIX_SANITIZE STREQUAL "address")
    set(dravix_sanitizers -fsanitize=address,undefined)
elseif(DRAVIX_SANITIZE STREQUAL "thread")
    set(dravix_sanitizers -fsanitize=thread)
elseif(NOT DRAVIX_SANITIZE STREQUAL "")
    message(FATAL_ERROR "DRAVIX_SANITIZE is address, thread or empty")
endif()
if(dravix_sanitizers)
    add_compile_options(${dravix_sanitizers} -fno-omit-frame-pointer -g)
    add_link_options(${dravix_sanitizers})
endif()
