#!/usr/bin/env bash
# Reads a test's output on standard input and says (exit status 0) whether its only failure is
# the leak checker's own: LeakSanitizer stopping with a fatal error of its tracer while it
# suspends the process's threads at exit. Any other sign of failure (a failed assertion, an
# address or undefined-behaviour report, a leak found) makes it a real failure (status 1).
set -euo pipefail
output="$(cat)"
tracer='Tracer caught signal|Could not attach to thread|Failed suspending threads'
real='\[  FAILED  \]|ERROR: AddressSanitizer|ERROR: LeakSanitizer: detected|runtime error:'
grep -q 'LeakSanitizer has encountered a fatal error' <<<"$output" || exit 1
grep -Eq "$tracer" <<<"$output" || exit 1
if grep -Eq "$real" <<<"$output"; then
    exit 1
fi
exit 0
