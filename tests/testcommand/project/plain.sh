#!/usr/bin/env bash
echo run >>"$1"
echo "[  FAILED  ] Plain.Fails (3 ms)"
exit 1
