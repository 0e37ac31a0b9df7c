int helper_scale(int a) { return 4 * a; }
