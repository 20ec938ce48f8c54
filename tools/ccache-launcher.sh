#!/bin/sh
# Compiler launcher: ccache with paths hashed relative to the build folder and
# without the folder itself, so equally deep build folders share one cache.
CCACHE_BASEDIR=/ CCACHE_NOHASHDIR=1 exec ccache "$@"
