#!/bin/sh
# Compiler launcher: ccache with paths hashed relative to the build folder.
CCACHE_BASEDIR=/ exec ccache "$@"
