#!/usr/bin/env bash
# The main job: runs what the project has built on its demo data.
set -euo pipefail
build=$1
echo "demo: the kernel is built in $build; run ./run test for the test suite"
