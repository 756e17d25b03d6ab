jtag newtap d1 tap -irlen 4 -expected-id 0x16413041
jtag newtap d2 tap -irlen 6 -expected-id 0x0b73b049
init
# Each device's IDCODE, the other in BYPASS.
irscan d1.tap 0x2
echo "d1 [drscan d1.tap 32 0]"
irscan d2.tap 0x2
echo "d2 [drscan d2.tap 32 0]"
# Scans that end in Pause, one from Pause, clocks in Run-Test/Idle.
irscan d1.tap 0x2 -endstate IRPAUSE
drscan d1.tap 32 0 -endstate DRPAUSE
echo "d1 pause [drscan d1.tap 32 0 -endstate DRPAUSE]"
runtest 20
echo "d1 [drscan d1.tap 32 0]"
shutdown
