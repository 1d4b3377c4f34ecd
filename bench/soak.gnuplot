# Plots a soak's samples (web/scripts/soak.mjs): PSS, descriptors, threads and processor per
# process, the picture's frame rate, and the faults as marks.
#   gnuplot -e "samples='soak.csv'; faults='soak-faults.csv'; output='soak.png'" bench/soak.gnuplot
set terminal pngcairo size 1400,1500 font ',10'
set output output
set datafile separator ','
set key autotitle columnhead outside right top
set grid
set xlabel 'minutes'
set lmargin 10
set rmargin 26
set multiplot layout 5,1
m(x) = x / 60.0
set xrange [0:*]

set title 'PSS (MiB)'
plot samples using (m($1)):2 with lines lw 2 title 'viewer', \
     '' using (m($1)):6 with lines lw 2 title 'web process', \
     '' using (m($1)):10 with lines lw 2 title 'network process', \
     '' using (m($1)):14 with lines lw 2 dt 2 title 'all'

set title 'open descriptors'
plot samples using (m($1)):3 with lines lw 2 title 'viewer', \
     '' using (m($1)):7 with lines lw 2 title 'web process', \
     '' using (m($1)):11 with lines lw 2 title 'network process'

set title 'threads'
plot samples using (m($1)):4 with lines lw 2 title 'viewer', \
     '' using (m($1)):8 with lines lw 2 title 'web process', \
     '' using (m($1)):12 with lines lw 2 title 'network process'

set title 'processor (cores)'
plot samples using (m($1)):5 with lines lw 2 title 'viewer', \
     '' using (m($1)):9 with lines lw 2 title 'web process', \
     '' using (m($1)):13 with lines lw 2 title 'network process'

set title 'frames decoded per second, and the faults'
set yrange [0:*]
plot samples using (m($1)):15 with steps lw 2 title 'decoded fps', \
     faults using (m($1)):(31):2 with labels rotate by 90 left offset 0,0.5 font ',8' notitle, \
     faults using (m($1)):(30) with impulses lw 1 lc 'red' title 'fault'
unset multiplot
