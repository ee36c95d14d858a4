// A small DNS-over-QUIC server on quic-go, used by the tests to check that the
// client interoperates with a QUIC stack other than its own. It answers every
// A question with 192.0.2.1 and every other question with an empty NOERROR.
package main

import (
	"context"
	"crypto/tls"
	"encoding/binary"
	"flag"
	"fmt"
	"io"
	"net"
	"os"
	"time"

	"github.com/lucas-clemente/quic-go"
	"github.com/miekg/dns"
)

func main() {
	addr := flag.String("addr", "127.0.0.1:853", "loopback address:port to listen on")
	certFile := flag.String("cert", "", "certificate PEM")
	keyFile := flag.String("key", "", "key PEM")
	retry := flag.Bool("retry", false, "send a Retry to every new client")
	flag.Parse()

	host, _, err := net.SplitHostPort(*addr)
	if err != nil || !net.ParseIP(host).IsLoopback() {
		fmt.Fprintln(os.Stderr, "doq_go: refusing a non-loopback address:", *addr)
		os.Exit(2)
	}
	cert, err := tls.LoadX509KeyPair(*certFile, *keyFile)
	if err != nil {
		fmt.Fprintln(os.Stderr, "doq_go:", err)
		os.Exit(1)
	}
	tlsConf := &tls.Config{Certificates: []tls.Certificate{cert}, NextProtos: []string{"doq"}, MinVersion: tls.VersionTLS13}
	conf := &quic.Config{MaxIdleTimeout: 60 * time.Second}
	if *retry {
		conf.RequireAddressValidation = func(net.Addr) bool { return true }
	}
	ln, err := quic.ListenAddr(*addr, tlsConf, conf)
	if err != nil {
		fmt.Fprintln(os.Stderr, "doq_go:", err)
		os.Exit(1)
	}
	fmt.Println("ready")
	for {
		conn, err := ln.Accept(context.Background())
		if err != nil {
			return
		}
		go serveConn(conn)
	}
}

func serveConn(conn quic.Connection) {
	for {
		s, err := conn.AcceptStream(context.Background())
		if err != nil {
			return
		}
		go serveStream(s)
	}
}

func serveStream(s quic.Stream) {
	defer s.Close()
	var lenBuf [2]byte
	if _, err := io.ReadFull(s, lenBuf[:]); err != nil {
		return
	}
	msg := make([]byte, binary.BigEndian.Uint16(lenBuf[:]))
	if _, err := io.ReadFull(s, msg); err != nil {
		return
	}
	q := new(dns.Msg)
	if err := q.Unpack(msg); err != nil || len(q.Question) == 0 {
		s.CancelRead(2)
		return
	}
	r := new(dns.Msg)
	r.SetReply(q)
	if q.Question[0].Qtype == dns.TypeA {
		r.Answer = append(r.Answer, &dns.A{
			Hdr: dns.RR_Header{Name: q.Question[0].Name, Rrtype: dns.TypeA, Class: dns.ClassINET, Ttl: 60},
			A:   net.ParseIP("192.0.2.1").To4(),
		})
	}
	out, err := r.Pack()
	if err != nil {
		return
	}
	frame := make([]byte, 2+len(out))
	binary.BigEndian.PutUint16(frame, uint16(len(out)))
	copy(frame[2:], out)
	s.Write(frame)
}
