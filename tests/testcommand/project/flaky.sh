#!/usr/bin/env bash
# Passes, but on its first run the leak checker's tracer fails at exit.
echo run >>"$1"
echo "[  PASSED  ] 1 test."
if [ "$(wc -l <"$1")" -eq 1 ]; then
    echo "Tracer caught signal 11: addr=0x0 pc=0x7f3a2c1d9e4b sp=0x7f3a1bfffcf0"
    echo "==4821==LeakSanitizer has encountered a fatal error."
    exit 1
fi
