jtag newtap d1 tap -irlen 4 -expected-id 0x16413041
jtag newtap d2 tap -irlen 6 -expected-id 0x0b73b049
init
scan_chain
shutdown
