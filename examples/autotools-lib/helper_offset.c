int helper_offset(int a) { return a + 2; }
