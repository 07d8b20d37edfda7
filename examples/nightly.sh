#!/bin/sh
cd /srv/bbs/c/BBS || exit
export DOSDRIVE_C=/srv/bbs/c
corvane CONFIG 9 || exit
dremis || exit
sfapply Dremis.Bat
