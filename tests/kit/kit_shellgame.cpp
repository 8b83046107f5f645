// kit_shellgame -- writes the kit's game folder with the shell's database, clips and the tables' records.
#include "kit_shellgame.h"

#include "kit_fs.h"
#include "kit_pelux.h"
#include "kit_shelldb.h"
#include "kit_shellfont.h"
#include "kit_shellguide.h"

kit_game kit_shell_game()
{
    kit_game g = kit_game_standard();
    g.world = true;
    g.scene = true;
    g.hud = true;
    g.menu = true;
    g.launch = true;
    g.navs.push_back({"KGOAL", 0, 0, KIT_SHELL_GOAL_Z, 0, KIT_SHELL_GOAL_RADIUS, "goal"});
    // The start stays the first node, no longer an objective; the objective is to reach the goal.
    kit_mtbl_node &start = g.tables[0].nodes[0];
    kit_mtbl_node goal = start;
    start.shown = 0;
    start.required = 0;
    start.objective_type = 0;
    start.text.clear();
    goal.kind = 256;  // reach the target nav point
    goal.mode = 1;    // no conditions, "all": ready from the start
    goal.target = "KGOAL";
    goal.text = "Walk to the nav point goal";
    g.tables[0].nodes.push_back(goal);
    return g;
}

bool kit_shell_controls_write(const std::string &install)
{
    kit_pelux(install + "/PELUX", {"KEYBOARD.DLL", "MOUSE.DLL"});
    return kit_exists(install + "/PELUX/KEYBOARD.DLL");
}

bool kit_shell_game_write(const std::string &dir)
{
    kit_game g = kit_shell_game();
    kit_shell_names names = kit_shell_names_read(kit_shell_tables_text());
    kit_prj_archive a = kit_game_archive(g);
    kit_shell_guide_add(a, names);
    const std::string install = kit_game_install(dir);
    return kit_game_write(dir, g, &a) &&
           kit_write_file(install + "/DATABASE.KZ7", kit_shelldb(kit_shelldb_guide_entries())) &&
           kit_shell_media_write(install) && kit_shell_guide_clips(install, names) &&
           kit_shell_guide_lab_art(install, names) && kit_shell_controls_write(install);
}
