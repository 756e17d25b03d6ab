jtag newtap d1 tap -irlen 4 -expected-id 0x16413041
init
svf $::env(SESSION_DIR)/svf_1dev.svf
shutdown
