// vkrshell -- the front-end shell: its start-up, the screen state machine and the menus' 640x480 picture.
//
// The program's entry (vkrport_main.cpp) names the settings, sends "--sim" to the simulator and hands every
// other run to vkrshell_main, which does the whole start-up (game folder, data roots, databases, SDL, the
// mixer, the window, text, cursor, career, options, the intro), runs the screens until the user quits and
// closes everything again. The shell keeps its state in statics of its own files (vkrshell_internal.h):
// one shell per process, on the main thread.
#pragma once

// Runs the shell with the program's arguments: argv[1], when given, is the game folder. The process exit
// code: 0 after a normal end (also for a screen asking for a transition that does not exist), 1 when
// DATABASE.KZ7, SDL, the window or the renderer cannot be had, 2 when there is no game folder.
int vkrshell_main(int argc, char **argv);
