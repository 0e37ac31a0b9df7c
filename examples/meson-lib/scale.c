int count_scale(int a) { return 10 * a; }
